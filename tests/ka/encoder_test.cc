// The encoder registry, plug-in loading and the csv plug-in.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ka/handle.h"
#include "ka/state.h"
#include "ka_fixture.h"

namespace {

using katest::Capture;

// One event as the encoder callback saw it. Record appends these to g_ops, which points at the
// running test's ops_, and the tests compare that list with the events they expect. The strings
// are copies, so they can still be read after the handle is destroyed.
struct Op {
  unsigned op;
  std::string name, value;
  bool operator==(const Op& o) const { return op == o.op && name == o.name && value == o.value; }
};

// The callback reaches the running test's list through this pointer. It is null outside a test,
// and Record then drops the event.
std::vector<Op>* g_ops;

// A null name or value is stored as an empty string, so the tests cannot tell the two apart.
int Record(ka_handle_t*, unsigned op, const char* name, const char* value, void*) {
  if (g_ops) g_ops->push_back({op, name ? name : "", value ? value : ""});
  return 0;
}

// Does nothing. It exists to have an address different from Record's, which shows which of two
// registrations was kept.
int Other(ka_handle_t*, unsigned, const char*, const char*, void*) { return 0; }

class Encoders : public testing::Test {
 protected:
  void SetUp() override { g_ops = &ops_; }
  void TearDown() override {
    // Cleared before the clean-up, so that an event sent during it would not be recorded.
    g_ops = nullptr;
    ka_encoders_clean();
  }
  std::vector<Op> ops_;
};

TEST_F(Encoders, RegisterKeepsTheFirst) {
  ka_encoder_entry_t* a = ka_encoder_register("test", Record);
  ASSERT_NE(a, nullptr);
  // Registering a taken name returns the existing entry. The ka_get_encoder check below shows that
  // its function was not replaced either.
  EXPECT_EQ(ka_encoder_register("test", Other), a);
  Capture c(KA_STYLE_TEXT, 0);
  ASSERT_EQ(ka_encoder_init(c.h(), "test"), 0);
  EXPECT_EQ(ka_get_encoder(c.h()), Record);
  EXPECT_EQ(ka_get_style(c.h()), KA_STYLE_ENCODER);
  ka_encoder_unregister("test");
  EXPECT_EQ(ka_encoder_init(c.h(), "test"), -1);
}

TEST_F(Encoders, SequenceForASmallDocument) {
  ka_encoder_register("test", Record);
  ka_handle_t* h = ka_encoder_create("test", KA_FLAG_NO_ENV);
  ASSERT_NE(h, nullptr);
  ka_open_container_h(h, "top");
  ka_emit_h(h, "{:a/%d}{:b/%s}", 1, "x");
  ka_close_container_h(h, "top");
  ka_finish_h(h);
  ka_destroy(h);
  // A %d value arrives as CONTENT and a %s value as STRING, both already rendered to text.
  // Finishing and then destroying the handle gives one FINISH and two FLUSH events, and no
  // DESTROY.
  std::vector<Op> want = {{KA_OP_CREATE, "", ""},
                          {KA_OP_OPEN_CONTAINER, "top", ""},
                          {KA_OP_CONTENT, "a", "1"},
                          {KA_OP_STRING, "b", "x"},
                          {KA_OP_CLOSE_CONTAINER, "top", ""},
                          {KA_OP_FINISH, "", ""},
                          {KA_OP_FLUSH, "", ""},
                          {KA_OP_FLUSH, "", ""}};
  EXPECT_EQ(ops_, want);
  EXPECT_EQ(ka_encoder_handle(nullptr, 0, nullptr, nullptr), -1);
}

// An encoder may hold state for a handle from its first event until
// "finish"; a handle destroyed before that tells it with "destroy".
TEST_F(Encoders, DestroyWithoutFinishIsSentToTheEncoder) {
  ka_encoder_register("test", Record);
  // Each case uses a fresh handle in its own way; destroy_sent says whether destroying it must
  // still reach the encoder.
  struct Case {
    std::function<void(ka_handle_t*)> use;
    bool destroy_sent;
  } cases[] = {
      {[](ka_handle_t*) {}, true},  // "create" only
      {[](ka_handle_t* h) { ka_emit_h(h, "{:a/%d}", 1); }, true},
      {[](ka_handle_t* h) { ka_finish_h(h); }, false},
      {[](ka_handle_t* h) {
         ka_finish_h(h);
         ka_flush_h(h);
       },
       false},
      {[](ka_handle_t* h) {
         ka_finish_h(h);
         ka_emit_h(h, "{:a/%d}", 1);  // a second document begins
       },
       true},
  };
  for (const Case& k : cases) {
    // The cases share one list, so it is emptied before the handle is created and holds this
    // case's events alone.
    ops_.clear();
    ka_handle_t* h = ka_encoder_create("test", KA_FLAG_NO_ENV);
    ASSERT_NE(h, nullptr);
    k.use(h);
    ka_destroy(h);
    size_t destroys = 0;
    // Counting, rather than searching, also catches a "destroy" sent twice.
    for (const Op& o : ops_) destroys += o.op == KA_OP_DESTROY;
    EXPECT_EQ(destroys, k.destroy_sent ? 1u : 0u);
    if (k.destroy_sent) {
      // Nothing may follow "destroy", not even a flush.
      EXPECT_EQ(ops_.back().op, KA_OP_DESTROY);
    }
  }
}

TEST_F(Encoders, NamesAndFailures) {
  // Written as plain numbers rather than KA_OP_ constants, so that renumbering the operations
  // fails here.
  EXPECT_STREQ(ka_encoder_op_name(16), "version");
  EXPECT_STREQ(ka_encoder_op_name(10), "string");
  EXPECT_STREQ(ka_encoder_op_name(99), "unknown");
  Capture c(KA_STYLE_TEXT, 0);
  // A name with a slash or a colon is refused, just as an unknown one is.
  EXPECT_EQ(ka_encoder_init(c.h(), "../csv"), -1);
  EXPECT_EQ(ka_encoder_init(c.h(), "a:b"), -1);
  EXPECT_EQ(ka_encoder_init(c.h(), "nonesuch"), -1);
  EXPECT_EQ(ka_encoder_create("nonesuch", KA_FLAG_NO_ENV), nullptr);
  // The failed attempts leave the handle in the style it had.
  EXPECT_EQ(ka_get_style(c.h()), KA_STYLE_TEXT);
}

TEST_F(Encoders, ResetRestoresTheDefaultSearchPath) {
  ka_encoder_register("test", Record);
  ka::reset_for_testing();
  Capture c(KA_STYLE_TEXT, 0);
  EXPECT_EQ(ka_encoder_init(c.h(), "test"), -1) << "registrations are gone";
  ka_encoder_register("test", Record);
  EXPECT_EQ(ka_encoder_init(c.h(), "test"), 0);
}

// A plug-in planted in the working directory's encoder/ is never loaded
// unless the program adds that directory itself.
TEST_F(Encoders, WorkingDirectoryIsNotSearched) {
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/ka-planted-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string sub = std::string(dir) + "/encoder";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::string planted = sub + "/planted.enc";
  // A copy of a working plug-in under a new name: the first init below can then fail only because
  // the directory is not searched, and the second loads the very same file.
  std::string cmd = std::string("cp '") + KA_TEST_ENCODER_DIR + "/csv.enc' '" + planted + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  char cwd[4096];
  // Saved before the chdir, so that the process can go back before the directory is removed.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  {
    Capture c(KA_STYLE_TEXT, 0);
    EXPECT_EQ(ka_encoder_init(c.h(), "planted"), -1);
    ASSERT_EQ(ka_encoder_path_add("encoder"), 0);  // the program's own choice
    EXPECT_EQ(ka_encoder_init(c.h(), "planted"), 0);
    ka_finish_h(c.h());  // the plug-in's state ends with the document
  }                      // the handle goes before its plug-in is unloaded
  ka_encoders_clean();
  ASSERT_EQ(chdir(cwd), 0);
  // Removed from the inside out, since rmdir takes only an empty directory.
  unlink(planted.c_str());
  rmdir(sub.c_str());
  rmdir(dir);
}

TEST_F(Encoders, OptionLoadsByName) {
  ka_encoder_register("test", Record);
  Capture c(KA_STYLE_TEXT, 0);
  EXPECT_EQ(ka_set_options(c.h(), "encoder=test"), 0);
  EXPECT_EQ(ka_get_style(c.h()), KA_STYLE_ENCODER);
  ASSERT_FALSE(ops_.empty());
  EXPECT_EQ(ops_[0].op, KA_OP_CREATE);
}

// A small RFC 4180 reader for the rows the plug-in writes.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
  // Starts with one open row, so rows.back() is valid throughout. A field is stored only at a
  // comma or a CRLF, so the text must end in CRLF.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, row_has_data = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one. In "we,ird ""one""" the last three quotes
      // give one quote character and then close the field; the comma is plain text.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += text[++i];
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = row_has_data = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      field += c;
      row_has_data = true;
    }
  }
  (void)row_has_data;
  // The final CRLF has opened a row that never got a field.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// The plug-in's state for a handle destroyed mid-document is released
// (LeakSanitizer checks it in the sanitizer build), and a new handle starts
// with a header row of its own.
TEST_F(Encoders, CsvPluginForgetsADestroyedHandle) {
  ASSERT_EQ(ka_encoder_path_add(KA_TEST_ENCODER_DIR), 0);
  // The capture redirects the file descriptor, so text still buffered from before must be flushed
  // first or it would land in the captured output.
  fflush(stdout);
  testing::internal::CaptureStdout();
  for (const char* name : {"a", "b"}) {
    ka_handle_t* h = ka_encoder_create("csv", KA_FLAG_NO_ENV);
    ASSERT_NE(h, nullptr);
    ka_open_instance_h(h, "row");
    ka_emit_h(h, "{:name/%s}", name);
    ka_close_instance_h(h, "row");
    ka_open_instance_h(h, "row");  // left open
    ka_destroy(h);
  }
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // The instance left open without a value adds no row.
  EXPECT_EQ(out, "name\r\na\r\nname\r\nb\r\n");
}

// A program that exits in the middle of a csv document, without finishing
// or destroying its handle, leaves nothing behind (LeakSanitizer checks the
// child's exit in the sanitizer build).
TEST_F(Encoders, CsvPluginExitWithoutFinishLeavesNothing) {
  ASSERT_EQ(ka_encoder_path_add(KA_TEST_ENCODER_DIR), 0);
  // The statement runs in a child process, so its exit calls and its use of the default handle do
  // not touch this one. Status 2 tells a plug-in that did not load from a normal end.
  EXPECT_EXIT(
      {
        ka_handle_t* h = ka_create(KA_STYLE_TEXT, KA_FLAG_NO_ENV);
        if (ka_set_options(h, "encoder=csv") < 0) exit(2);
        ka_open_instance_h(h, "row");
        ka_emit_h(h, "{:a/%d}", 1);
        ka_destroy(h);
        ka_set_options(nullptr, "encoder=csv");  // the default handle is never destroyed
        ka_open_instance("row");
        ka_emit("{:a/%d}", 1);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Encoders, CsvPluginEndToEnd) {
  ASSERT_EQ(ka_encoder_path_add(KA_TEST_ENCODER_DIR), 0);
  fflush(stdout);
  testing::internal::CaptureStdout();
  ka_handle_t* h = ka_encoder_create("csv", KA_FLAG_NO_ENV);
  ASSERT_NE(h, nullptr);
  // A value outside any instance must show up neither in the header nor in a row.
  ka_emit_h(h, "{:ignored/%s}", "outside");
  ka_open_container_h(h, "interfaces");
  const char* names[] = {"eth0", "we,ird \"one\"", "eth2"};
  for (int i = 0; i < 3; ++i) {
    ka_open_instance_h(h, "interface");
    // The last instance gives its values in another order and has no descr. The first row set the
    // columns name, mtu, descr, so 9000 must still land under mtu and descr must come out empty.
    if (i == 2)
      ka_emit_h(h, "{:mtu/%d}{:name/%s}", 9000, names[i]);
    else
      ka_emit_h(h, "{k:name/%s}{:mtu/%d}{:descr/%s}", names[i], 1500 + i, "line\nbreak");
    ka_close_instance_h(h, "interface");
  }
  ka_close_container_h(h, "interfaces");
  ka_finish_h(h);
  ka_destroy(h);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  auto rows = ReadCsv(out);
  std::vector<std::vector<std::string>> want = {
      {"name", "mtu", "descr"},
      {"eth0", "1500", "line\nbreak"},
      {"we,ird \"one\"", "1501", "line\nbreak"},
      {"eth2", "9000", ""},
  };
  // Parsed rows are compared, not raw bytes, so the test does not depend on which fields the
  // plug-in chooses to quote.
  EXPECT_EQ(rows, want) << out;
}

}  // namespace
