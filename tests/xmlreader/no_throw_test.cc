// Memory running out inside the exported functions that work with C++
// containers: each answers its failure with errno ENOMEM, nothing throws
// out of it.  The global allocator of this test binary can be told to fail
// the n-th allocation of the calling thread.
#include <zel/xmlreader.h>
#include <zel/xmlrpc.h>

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xmlrpc/script_fixture.h"

namespace {

// Only allocations of this thread inside a library call (Armed) count.
thread_local bool g_armed = false;
// Counted allocations until the one that fails (-1: none fails).
thread_local long g_allocations_to_failure = -1;
thread_local long g_allocations_seen = 0;

void* allocate(size_t n) {
  if (g_armed) {
    ++g_allocations_seen;
    if (g_allocations_to_failure >= 0 && g_allocations_to_failure-- == 0) return nullptr;
  }
  return malloc(n != 0 ? n : 1);
}

struct Armed {
  explicit Armed(bool on = true) : was_(g_armed) { g_armed = on; }
  ~Armed() { g_armed = was_; }

 private:
  bool was_;
};

}  // namespace

void* operator new(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
// Out of line, so that the compiler sees no free() of what operator new
// answered.
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
  free(p);
}

namespace xmlinput_test {
namespace {

// Runs CALL once for every allocation it makes, failing that one; CHECK
// sees each run's outcome (FAILED: an allocation did fail in it).
void with_each_allocation_failing(const std::function<void()>& setup,
                                  const std::function<void()>& call,
                                  const std::function<void(bool failed)>& check) {
  setup();
  g_allocations_seen = 0;
  call();
  const long total = g_allocations_seen;
  check(false);
  ASSERT_GT(total, 0) << "the call allocates nothing";
  for (long k = 0; k < total; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
    setup();
    errno = 0;
    g_allocations_to_failure = k;
    call();
    bool failed = g_allocations_to_failure < 0;
    g_allocations_to_failure = -1;
    check(failed);
  }
}

// Names longer than any inline string, so that every copy allocates.
const std::string kElement = "a-rather-long-answer-element-name";
const std::string kAttrs = "some-attribute=\"with a long enough value\"";
const std::string kValue = "a value long enough to need its own memory";

// The host program's methods are not the library: their allocations never
// fail here.
int unarmed_send(void* peer, const char* fmt, ...) {
  Armed off(false);
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  int n = vasprintf(&text, fmt, ap);
  va_end(ap);
  if (n >= 0) xmlrpc_test::g_pieces.push_back({peer, text});
  free(text);
  return n;
}

char* unarmed_get(void* peer, int* type, char** attrs, int mode) {
  Armed off(false);
  return script_get(peer, type, attrs, mode);
}

class NoThrowTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    xml_set_send_method(unarmed_send);
    xml_set_get_method(unarmed_get);
  }
};

TEST_F(NoThrowTest, RpcAnswerFailsWithEnomem) {
  int rc = 0, status = 0;
  char *name = nullptr, *attrs = nullptr, *value = nullptr;
  with_each_allocation_failing(
      [&] {
        script({{kStart, "rpc-reply"},
                {kStart, kElement, kAttrs.c_str()},
                {kText, kValue},
                {kEnd, kElement},
                {kEnd, "rpc-reply"}});
        name = attrs = value = reinterpret_cast<char*>(1);
      },
      [&] {
        Armed armed;
        rc = xml_input_rpc(kIn, kOut, 0, &status, &name, &attrs, &value, nullptr, nullptr, nullptr);
      },
      [&](bool failed) {
        if (!failed) {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(name, kElement);
          free(name);
          free(attrs);
          free(value);
          return;
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(status, XML_RPC_FAILED);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(attrs, nullptr);
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(errno, ENOMEM);
      });
}

TEST_F(NoThrowTest, ForwardedErrorFailsWithEnomem) {
  int rc = 0;
  with_each_allocation_failing(
      [&] {
        script({{kStart, kElement, kAttrs.c_str()},
                {kText, kValue},
                {kEnd, kElement},
                {kEnd, "error"}});
        take();
      },
      [&] {
        Armed armed;
        rc = xml_forward_error(kOut, kIn, 0);
      },
      [&](bool failed) {
        EXPECT_EQ(rc, failed ? 1 : 0);
        if (failed) {
          EXPECT_EQ(errno, ENOMEM);
        }
      });
}

TEST_F(NoThrowTest, ReaderOpenFailsWithEnomem) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  zel_xml_reader_t* reader = nullptr;
  with_each_allocation_failing([] {},
                               [&] {
                                 Armed armed;
                                 reader = zel_xml_reader_open(fds[0], fds[1]);
                               },
                               [&](bool failed) {
                                 if (failed) {
                                   EXPECT_EQ(reader, nullptr);
                                   EXPECT_EQ(errno, ENOMEM);
                                 } else {
                                   EXPECT_NE(reader, nullptr);
                                 }
                                 zel_xml_reader_close(reader);
                               });
  zel_xml_reader_close(reader);
  close(fds[0]);
  close(fds[1]);
}

// Items read until the input ends, one line each.
std::string read_all(zel_xml_reader_t* reader) {
  std::string items;
  for (;;) {
    int type = 0;
    char* attrs = nullptr;
    char* name;
    {
      Armed armed;
      name = zel_xml_reader_get(reader, &type, &attrs, 0);
    }
    if (name == nullptr) return items;
    items += std::to_string(type) + " " + name + (attrs ? std::string(" ") + attrs : "") + "\n";
  }
}

// Without memory the input ends: what was read before is delivered (the
// last text possibly cut), and the reader says why it ended.
TEST_F(NoThrowTest, ReaderEndsItsInputWithoutMemory) {
  const std::string document = "<?xml version=\"1.0\"?><" + kElement + " " + kAttrs + ">" + kValue +
                               "<!--" + kValue + "--><?pi " + kValue + "?><e/></" + kElement + ">";
  int fds[2] = {-1, -1};
  zel_xml_reader_t* reader = nullptr;
  std::string items;
  auto setup = [&] {
    zel_xml_reader_close(reader);
    if (fds[0] >= 0) close(fds[0]);
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], document.data(), document.size()),
              static_cast<ssize_t>(document.size()));
    close(fds[1]);
    reader = zel_xml_reader_open(fds[0], -1);
    ASSERT_NE(reader, nullptr);
  };
  setup();
  const std::string whole = read_all(reader);
  ASSERT_STREQ(zel_xml_reader_error(reader), "end of file");
  with_each_allocation_failing(
      setup, [&] { items = read_all(reader); },
      [&](bool failed) {
        if (!failed) {
          EXPECT_EQ(items, whole);
          return;
        }
        // Every item but the last is whole.
        size_t last = items.rfind('\n', items.size() >= 2 ? items.size() - 2 : 0);
        std::string before = last == std::string::npos ? "" : items.substr(0, last + 1);
        EXPECT_EQ(whole.compare(0, before.size(), before), 0) << items;
        // Reading on after the failure answers nothing more.
        EXPECT_EQ(read_all(reader), "");
        EXPECT_EQ(zel_xml_reader_eof(reader), 1);
        const char* why = zel_xml_reader_error(reader);
        ASSERT_NE(why, nullptr);
        if (items != whole) {
          EXPECT_STREQ(why, strerror(ENOMEM));
        }
      });
  zel_xml_reader_close(reader);
  close(fds[0]);
}

}  // namespace
}  // namespace xmlinput_test
