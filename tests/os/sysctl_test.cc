// sysctlbyname, the platform database and the accessors over an in-memory
// store.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "os/store.h"
#include "support/profile.h"
#include "zel/os.h"

// C linkage keeps the name unmangled so the call links to a C function; HeaderWorksFromC checks
// both what it returns and what it leaves in the store.
extern "C" int os_from_c(void);

namespace {

// The store belongs to the whole process, so the fixture empties it before a test and resets it
// afterwards. Without that, ENOENT checks and read counts would depend on the order in which tests
// run.
class SysctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zel_store_load(nullptr), 0);
    // Start from an empty in-memory store.
    std::map<std::string, std::string> all = zel::test::store_entries();
    // The loop walks the copy held in `all`, so removing entries from the store does not disturb
    // the iteration.
    for (const auto& [n, v] : all) ASSERT_EQ(zel_store_unset(n.c_str()), 0);
    zel::test::reset_caches();
  }
  void TearDown() override { zel_store_reset(); }

  // A failed ASSERT returns from this helper only: the test is marked failed, but its body runs on
  // with the entry missing.
  static void set(const char* name, const char* value) {
    ASSERT_EQ(zel_store_set(name, value), 0) << name << " = " << value;
  }

  // Reads NAME with a buffer of LEN bytes; returns 0 or the errno.
  static int read(const char* name, void* buf, size_t* len) {
    // errno means something only after a failure, and it is taken at once, before another call can
    // overwrite it.
    return sysctlbyname(name, buf, len, nullptr, 0) == 0 ? 0 : errno;
  }
  // Null old-value pointers make this a pure write of four bytes.
  static int write_int32(const char* name, int32_t v) {
    return sysctlbyname(name, nullptr, nullptr, &v, sizeof v) == 0 ? 0 : errno;
  }
};

// A null buffer asks for the size alone. 0x100000000 is 2^32, one past what 32 bits hold, so it
// needs 8 bytes; "hello" counts its terminator, 5 + 1 = 6; seven hex pairs are 7 bytes.
TEST_F(SysctlTest, SizeQueryGivesTheNaturalSize) {
  set("i", "7");
  set("wide", "0x100000000");
  set("t", "hello");
  set("b", "hex:00010203040506");
  struct {
    const char* name;
    size_t size;
  } cases[] = {{"i", 4}, {"wide", 8}, {"t", 6}, {"b", 7}};
  for (const auto& c : cases) {
    size_t len = 0;
    EXPECT_EQ(read(c.name, nullptr, &len), 0) << c.name;
    EXPECT_EQ(len, c.size) << c.name;
  }
  size_t len = 0;
  EXPECT_EQ(read("absent", nullptr, &len), ENOENT);
}

// Lengths 1, 2, 4 and 8 select a binary integer cut to its low bytes: -2 becomes 0xfe in one byte
// and 0xfffe in two. No error reports the lost high part.
TEST_F(SysctlTest, IntegerWidthFollowsTheReadLength) {
  set("v", "-2");
  set("h", "0x1122334455667788");
  uint8_t b = 0;
  uint16_t s = 0;
  int32_t i = 0;
  int64_t l = 0;
  size_t len = 1;
  EXPECT_EQ(read("v", &b, &len), 0);
  EXPECT_EQ(b, 0xfe);
  len = 2;
  EXPECT_EQ(read("v", &s, &len), 0);
  EXPECT_EQ(s, 0xfffe);
  len = 4;
  EXPECT_EQ(read("v", &i, &len), 0);
  EXPECT_EQ(i, -2);
  len = 8;
  EXPECT_EQ(read("v", &l, &len), 0);
  EXPECT_EQ(l, -2);
  len = 8;
  EXPECT_EQ(read("h", &l, &len), 0);
  EXPECT_EQ(l, 0x1122334455667788);
  // Half the width gives the low half of 0x1122334455667788, not ENOMEM.
  len = 4;
  EXPECT_EQ(read("h", &i, &len), 0);
  EXPECT_EQ(static_cast<uint32_t>(i), 0x55667788u);
  len = 1;
  EXPECT_EQ(read("h", &b, &len), 0);
  EXPECT_EQ(b, 0x88);
}

// A length that is no integer width turns an integer into decimal text. "-123" then takes 5 bytes
// with its terminator, and a shorter buffer gets a prefix plus ENOMEM.
TEST_F(SysctlTest, OtherLengthsReadDecimalTextAndShortBuffersGetWhatFits) {
  set("v", "-123");
  set("t", "abcdef");
  set("b", "hex:0102030405");
  char buf[16];
  size_t len = sizeof buf;
  EXPECT_EQ(read("v", buf, &len), 0);
  EXPECT_STREQ(buf, "-123");
  EXPECT_EQ(len, 5u);

  // The 'x' filling shows where writing stops: three bytes arrive, and the fourth is neither
  // overwritten nor used for a terminator.
  memset(buf, 'x', sizeof buf);
  len = 3;
  EXPECT_EQ(read("v", buf, &len), ENOMEM);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(std::string(buf, 4), "-12x");

  memset(buf, 'x', sizeof buf);
  len = 6;  // no room for the terminator
  EXPECT_EQ(read("t", buf, &len), ENOMEM);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(std::string(buf, 7), "abcdefx");

  len = 4;  // text is text whatever the length
  EXPECT_EQ(read("t", buf, &len), ENOMEM);
  EXPECT_EQ(std::string(buf, 4), "abcd");

  memset(buf, 0, sizeof buf);
  len = 3;
  EXPECT_EQ(read("b", buf, &len), ENOMEM);
  EXPECT_EQ(len, 3u);
  // The explicit length 4 is needed because the expected string contains a NUL, which would
  // otherwise end it after three bytes.
  EXPECT_EQ(std::string(buf, 4), std::string("\x01\x02\x03\0", 4));
  len = sizeof buf;
  EXPECT_EQ(read("b", buf, &len), 0);
  EXPECT_EQ(len, 5u);
}

// An entry whose value is '!' and an errno name or number makes reads, size queries, writes and
// combined calls fail with that errno.
TEST_F(SysctlTest, InjectedFailuresFailEveryAccess) {
  set("sym", "!EIO");
  set("num", "!5");
  set("busy", "!EBUSY");
  set("alias", "!ENOTSUP");  // second names of an errno work too
  set("again", "!EWOULDBLOCK");
  struct {
    const char* name;
    int err;
  } cases[] = {{"sym", EIO}, {"num", 5}, {"busy", EBUSY}, {"alias", ENOTSUP}, {"again", EAGAIN}};
  for (const auto& c : cases) {
    int32_t v = 0;
    size_t len = sizeof v;
    EXPECT_EQ(read(c.name, &v, &len), c.err) << c.name;
    EXPECT_EQ(read(c.name, nullptr, &len), c.err) << c.name;
    EXPECT_EQ(write_int32(c.name, 1), c.err) << c.name;
    // Old and new values in one call take the query-by-writing path, which must fail in the same
    // way.
    EXPECT_EQ(sysctlbyname(c.name, &v, &len, &v, sizeof v), -1);
    EXPECT_EQ(errno, c.err);
  }
  // The failed writes above left the entries in place, so the injected error stays until the entry
  // is set again.
  EXPECT_EQ(zel::test::store_entries()["sym"], "!EIO");
  EXPECT_EQ(zel::test::store_entries()["num"], "!EIO");  // 5 is EIO
}

// A write is interpreted by the kind of the existing entry, and an absent name is refused, not
// created. The 3-byte write near the end is the exception that changes the kind.
TEST_F(SysctlTest, WritesKeepTheKindOfTheEntry) {
  set("i", "1");
  set("t", "re0");
  set("b", "hex:0000");
  EXPECT_EQ(write_int32("i", -7), 0);
  EXPECT_EQ(write_int32("absent", 1), ENOENT);
  // Length 4 covers "re1" and its terminator, yet the stored text has no trailing NUL.
  EXPECT_EQ(sysctlbyname("t", nullptr, nullptr, "re1", 4), 0);
  // A newline cannot be part of a value; the entry must still read "re1" afterwards.
  EXPECT_EQ(sysctlbyname("t", nullptr, nullptr, "a\nb", 4), -1);
  EXPECT_EQ(errno, EINVAL);
  // The other eleven bytes are zero, and the entry grows from 2 to 14 bytes: a byte entry takes
  // the length of the write.
  uint8_t ctx[14] = {1, 0, 2};
  EXPECT_EQ(sysctlbyname("b", nullptr, nullptr, ctx, sizeof ctx), 0);
  // One byte of 200 is stored as 200, not as -56, so a one-byte write counts as unsigned. The
  // first attempt fails only because i2 does not exist yet.
  uint8_t one = 200;
  EXPECT_EQ(sysctlbyname("i2", nullptr, nullptr, &one, 1), -1);
  set("i2", "0");
  EXPECT_EQ(sysctlbyname("i2", nullptr, nullptr, &one, 1), 0);
  EXPECT_EQ(sysctlbyname("i", nullptr, nullptr, "abc", 3), 0);  // 3 bytes

  auto m = zel::test::store_entries();
  EXPECT_EQ(m["t"], "re1");
  EXPECT_EQ(m["b"], "hex:0100020000000000000000000000");
  EXPECT_EQ(m["i2"], "200");
  EXPECT_EQ(m["i"], "hex:616263");
  EXPECT_EQ(m.count("absent"), 0u);
}

// When a call passes both an old and a new value, the new one is a key: key 3 on hw.table is
// answered from the entry "hw.table[3]".
TEST_F(SysctlTest, QueryByWriting) {
  set("hw.table[3]", "33");
  set("hw.table[-1]", "text");
  int32_t key = 3, out = 0;
  size_t len = sizeof out;
  ASSERT_EQ(sysctlbyname("hw.table", &out, &len, &key, sizeof key), 0);
  EXPECT_EQ(out, 33);
  char buf[8];
  // The previous call left the size of its result in len, so it must be set to the new capacity.
  len = sizeof buf;
  key = -1;
  ASSERT_EQ(sysctlbyname("hw.table", buf, &len, &key, sizeof key), 0);
  EXPECT_STREQ(buf, "text");
  key = 4;
  EXPECT_EQ(sysctlbyname("hw.table", &out, &len, &key, sizeof key), -1);
  EXPECT_EQ(errno, ENOENT);

  // One mask per GNF: set with bit 0, query with gnf << 1.
  const uint64_t mask5 = 0x0000ffff00000f0f, mask7 = 0x3;
  // The mask sits above bit 8, the GNF number above bit 1, and bit 0 means set. For GNF 5 the low
  // byte is 5 << 1 | 1 = 0x0b, giving 0x00ffff00000f0f0b.
  uint64_t v = mask5 << 8 | 5 << 1 | 1;
  ASSERT_EQ(sysctlbyname("hw.re.gnf_fpc_mask", nullptr, nullptr, &v, sizeof v), 0);
  v = mask7 << 8 | 7 << 1 | 1;
  ASSERT_EQ(sysctlbyname("hw.re.gnf_fpc_mask", nullptr, nullptr, &v, sizeof v), 0);
  // The query key has bit 0 clear: 5 << 1 = 10. The answer is the bare mask, already shifted back
  // down.
  uint64_t got = 0, q = 5 << 1;
  len = sizeof got;
  ASSERT_EQ(sysctlbyname("hw.re.gnf_fpc_mask", &got, &len, &q, sizeof q), 0);
  EXPECT_EQ(got, mask5);
  q = 7 << 1;
  ASSERT_EQ(sysctlbyname("hw.re.gnf_fpc_mask", &got, &len, &q, sizeof q), 0);
  EXPECT_EQ(got, mask7);
  // No mask was stored for GNF 2, so the query fails instead of answering 0.
  q = 2 << 1;
  EXPECT_EQ(sysctlbyname("hw.re.gnf_fpc_mask", &got, &len, &q, sizeof q), -1);
  EXPECT_EQ(errno, ENOENT);
}

// pvidb_get_value returns its own code, not -1 with errno: 4 for an absent name, the injected
// number for a failing one. In both cases the buffer keeps its content.
TEST_F(SysctlTest, PlatformDatabase) {
  set("pvidb:platform.re_name", "RE-X");
  set("pvidb:platform.re_count", "2");
  set("pvidb:platform.broken", "!3");
  char buf[8] = "keep";
  EXPECT_EQ(pvidb_get_value("platform.absent", buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(pvidb_get_value("platform.broken", buf, sizeof buf), 3);
  EXPECT_EQ(pvidb_get_value("platform.re_name", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "RE-X");
  // Unlike sysctlbyname, a short buffer is a success here, and the text is cut to leave room for
  // the terminator: 3 bytes hold "RE".
  EXPECT_EQ(pvidb_get_value("platform.re_name", buf, 3), 0);
  EXPECT_STREQ(buf, "RE");
  uint32_t count = 0;
  // Lengths 4 and 1 give a binary integer, length 3 gives text, so a caller's buffer size decides
  // the format.
  EXPECT_EQ(pvidb_get_value("platform.re_count", reinterpret_cast<char*>(&count), 4), 0);
  EXPECT_EQ(count, 2u);
  uint8_t flag = 9;
  EXPECT_EQ(pvidb_get_value("platform.re_count", reinterpret_cast<char*>(&flag), 1), 0);
  EXPECT_EQ(flag, 2);
  EXPECT_EQ(pvidb_get_value("platform.re_count", buf, 3), 0);
  EXPECT_STREQ(buf, "2");
  // Not a kernel attribute.
  size_t len = 0;
  EXPECT_EQ(read("pvidb:platform.re_count", nullptr, &len), ENOENT);
  // Only the three pvidb_get_value calls count; the refused sysctlbyname call does not.
  EXPECT_EQ(zel::os::read_count("pvidb:platform.re_count"), 3u);
}

// With an empty store the two slot accessors answer -1 and the others 0, so callers can tell a
// missing slot from slot 0.
TEST_F(SysctlTest, Accessors) {
  EXPECT_EQ(tnp_get_cid(), 0);
  EXPECT_EQ(zel_sysctl_get_re_slotid(), -1);
  EXPECT_EQ(zel_sysctl_get_vc_member_id(), -1);
  EXPECT_EQ(zel_sysctl_tissu_in_progress(), 0);
  EXPECT_EQ(get_ka_format(), 0);
  set("net.tnp.cid", "16");
  set("hw.re.slotid", "1");
  set("hw.vc.member_id", "9");
  set("hw.re.tissu_in_progress", "3");
  set("mgmt.session.ka_format", "2");
  EXPECT_EQ(tnp_get_cid(), 16);
  EXPECT_EQ(zel_sysctl_get_re_slotid(), 1);
  EXPECT_EQ(zel_sysctl_get_vc_member_id(), 9);
  // The answer is a flag: 3 becomes 1, and the -1 set below becomes 0.
  EXPECT_EQ(zel_sysctl_tissu_in_progress(), 1);
  EXPECT_EQ(get_ka_format(), 2);
  set("hw.re.slotid", "!EIO");
  set("hw.re.tissu_in_progress", "-1");
  EXPECT_LT(zel_sysctl_get_re_slotid(), 0);
  EXPECT_EQ(zel_sysctl_tissu_in_progress(), 0);
  // Absent, set and failing: three calls made three reads, so the accessor keeps no earlier
  // answer.
  EXPECT_EQ(zel::os::read_count("hw.re.slotid"), 3u);
  EXPECT_EQ(zel::os::read_count("hw.vc.member_id"), 2u);
}

// Pairs of written text and its stored form. Integers become signed 64-bit decimal, so
// 0xffffffffffffffff shows as -1; text that is not wholly a number, such as "0x" or "1.5", stays
// text; outer blanks and quotes go.
TEST_F(SysctlTest, ValueSyntax) {
  struct {
    const char* text;
    const char* shown;
  } good[] = {
      {"5", "5"},           {"-5", "-5"},         {"0x10", "16"},
      {"-0x10", "-16"},     {"0xffffffffffffffff", "-1"},
      {"007", "7"},         {"re0", "re0"},       {"\"42\"", "42"},
      {"\"a \\\"q\\\" #\"", "a \"q\" #"},         {"", ""},
      {"  spaced  ", "spaced"},                   {"1.5", "1.5"},
      {"0x", "0x"},         {"hex:", "hex:"},     {"hex:0A0b", "hex:0a0b"},
      {"!EIO", "!EIO"},     {"!13", "!EACCES"},   {"a\"b", "a\"b"},
  };
  for (const auto& c : good) {
    ASSERT_EQ(zel_store_set("x", c.text), 0) << c.text;
    EXPECT_EQ(zel::test::store_entries()["x"], c.shown) << c.text;
  }
  // Malformed special forms are errors, not text: an odd number of hex digits, an unknown errno
  // name, an unclosed quote, or a number beyond 64 bits.
  const char* bad[] = {"hex:abc", "hex:zz", "!ENOSUCH", "!0", "\"open",
                       "\"a\" b", "99999999999999999999", "a\nb"};
  for (const char* text : bad) {
    EXPECT_EQ(zel_store_set("x", text), -1) << text;
    EXPECT_EQ(errno, EINVAL) << text;
  }
  const char* bad_names[] = {"", "a b", "a=b", "a#b", "a\nb", "\"a"};
  for (const char* name : bad_names) {
    EXPECT_EQ(zel_store_set(name, "1"), -1) << name;
    EXPECT_EQ(errno, EINVAL);
  }
  // A quoted number is text: a 4-byte read gets its bytes.
  set("q", "\"42\"");
  char buf[4];
  size_t len = sizeof buf;
  EXPECT_EQ(read("q", buf, &len), 0);
  EXPECT_STREQ(buf, "42");
  EXPECT_EQ(zel_store_unset("nope"), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Size queries and failed reads count too: three reads and one size query of "a" make 4.
TEST_F(SysctlTest, ReadCountsCountEveryReadOfTheName) {
  set("a", "1");
  int32_t v;
  size_t len = sizeof v;
  for (int i = 0; i < 3; ++i) read("a", &v, &len);
  read("a", nullptr, &len);
  read("missing", &v, &len);
  write_int32("a", 2);  // a write is not a read
  EXPECT_EQ(zel::os::read_count("a"), 4u);
  EXPECT_EQ(zel::os::read_count("missing"), 1u);
  zel::os::reset_read_counts();
  EXPECT_EQ(zel::os::read_count("a"), 0u);
}

TEST(OsCTest, HeaderWorksFromC) {
  // Clearing the variable before the reset keeps a store file named in the environment out of this
  // test.
  unsetenv("ZEL_SYSCTL_FILE");
  zel_store_reset();
  int n = os_from_c();
  EXPECT_GT(n, 40);
  int32_t v = 0;
  size_t len = sizeof v;
  // The value must be visible from C++ after the C call, which shows both sides use one store.
  EXPECT_EQ(sysctlbyname("hw.c.value", &v, &len, nullptr, 0), 0);
  EXPECT_EQ(v, 42);
  zel_store_reset();
}

// The environment is consulted on each call, as no reset comes between the changes. An empty
// ZEL_ROOT equals an unset one, and a trailing slash is not doubled.
TEST(OsPathTest, RootPrefixesFixedPaths) {
  char buf[64];
  unsetenv("ZEL_ROOT");
  EXPECT_STREQ(zel_os_path("/etc/hosts", buf, sizeof buf), "/etc/hosts");
  setenv("ZEL_ROOT", "", 1);
  EXPECT_STREQ(zel_os_path("/etc/hosts", buf, sizeof buf), "/etc/hosts");
  setenv("ZEL_ROOT", "/tmp/r/", 1);
  EXPECT_STREQ(zel_os_path("/bin/rcp", buf, sizeof buf), "/tmp/r/bin/rcp");
  // "/tmp/r/bin/rcp" has 14 characters, so 14 bytes lack room for the terminator and 15 just fit.
  EXPECT_EQ(zel_os_path("/bin/rcp", buf, 14), nullptr);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_STREQ(zel_os_path("/bin/rcp", buf, 15), "/tmp/r/bin/rcp");

  unsetenv("ZEL_PRODUCT_CONF");
  EXPECT_STREQ(path_velmora_product_conf(), "/tmp/r/etc/product.conf");
  // A path given explicitly is used as it stands, without the ZEL_ROOT prefix that is still set
  // here.
  setenv("ZEL_PRODUCT_CONF", "/x/p.conf", 1);
  EXPECT_STREQ(path_velmora_product_conf(), "/x/p.conf");
  setenv("ZEL_PRODUCT_CONF", "", 1);
  unsetenv("ZEL_ROOT");
  EXPECT_STREQ(path_velmora_product_conf(), "/etc/product.conf");
  unsetenv("ZEL_PRODUCT_CONF");
}

}  // namespace
