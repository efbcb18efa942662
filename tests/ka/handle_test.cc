// Handle life cycle, sinks, the default handle, options and the buffer.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ka/buffer.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/retain.h"
#include "ka/state.h"
#include "ka_fixture.h"

namespace {

using katest::Capture;
using katest::Sink;

// Sets LIBKA_OPTIONS for the scope of a test.
class ScopedOptions {
 public:
  // The last argument, 1, makes setenv replace a value that is already present, so a test sees
  // exactly the options it passes here.
  explicit ScopedOptions(const char* value) { setenv("LIBKA_OPTIONS", value, 1); }
  // The variable is removed, not put back to an earlier value, so a nested scope would leave the
  // outer one without its options.
  ~ScopedOptions() { unsetenv("LIBKA_OPTIONS"); }
};

// The style argument beats the style named in the variable, while flags named there are still
// added: "json,pretty" together with KA_STYLE_XML gives XML with pretty printing.
TEST(Handle, CreationStyleWinsOverTheEnvironment) {
  ScopedOptions env("json,pretty");
  ka_handle_t* h = ka_create(KA_STYLE_XML, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ka_get_style(h), KA_STYLE_XML);
  EXPECT_TRUE(ka_get_flags(h) & KA_FLAG_PRETTY);
  ka_destroy(h);
  // The variable is still set at this point, so the absent pretty flag shows that KA_FLAG_NO_ENV
  // keeps its options out of the new handle.
  h = ka_create(KA_STYLE_TEXT, KA_FLAG_NO_ENV);
  EXPECT_FALSE(ka_get_flags(h) & KA_FLAG_PRETTY);
  ka_destroy(h);
}

TEST(Handle, DefaultHandleReadsTheEnvironmentAgainAfterDestroy) {
  // A null handle stands for the default handle. Destroying it first drops what an earlier test
  // may have left, so the next use starts from the environment in force at that moment.
  ka_destroy(nullptr);
  Sink sink;
  {
    ScopedOptions env("json,warn");
    // The options must already be in the environment when the default handle is first used again,
    // hence the scope opened just above.
    ka_set_writer(nullptr, &sink, Sink::Write, nullptr, nullptr);
    EXPECT_EQ(ka_get_style(nullptr), KA_STYLE_JSON);
    ka_emit("{:a/%d}", 1);
    // Finish supplies the closing brace and newline of the top-level object; the emit alone leaves
    // the document open.
    ka_finish();
    EXPECT_EQ(sink.out, "{\"a\":1}\n");
    // Without this destroy the JSON style and the warn flag would stay on the handle and the
    // checks below would find them.
    ka_destroy(nullptr);
  }
  sink.out.clear();
  ka_set_writer(nullptr, &sink, Sink::Write, nullptr, nullptr);
  EXPECT_EQ(ka_get_style(nullptr), KA_STYLE_TEXT);
  EXPECT_FALSE(ka_get_flags(nullptr) & KA_FLAG_WARN);
  ka_emit("{:a/%d}", 1);
  // Text has no enclosing object to end, so a flush is enough to bring the value to the sink.
  ka_flush();
  EXPECT_EQ(sink.out, "1");
  ka_destroy(nullptr);
}

// A stand-alone encoder that does no work. The reset test needs it just as something to register
// under a name and then fail to find.
int NoEncoder(ka_handle_t*, unsigned, const char*, const char*, void*) { return 0; }

// What the process set up (the default handle and its pending output, the
// program name, retained formats, registered encoders) is gone after a
// reset, and the default handle starts afresh.
TEST(Handle, ResetForgetsTheProcessState) {
  static const char kFormat[] = "{:a/%d}";
  Sink sink;
  ka_destroy(nullptr);
  ka_set_writer(nullptr, &sink, Sink::Write, nullptr, nullptr);
  ka_set_style(nullptr, KA_STYLE_JSON);
  ka_set_flags(nullptr, KA_FLAG_PRETTY);
  ka_set_program("resetter");
  // The container stays open on purpose, so that the reset meets a handle with an unfinished
  // document and buffered output.
  ka_open_container("top");
  ka_emit_f(KA_EMIT_RETAIN, kFormat, 1);
  // The count must be seen to rise to 1 first, or the zero after the reset would prove nothing.
  ASSERT_EQ(ka::retain_count(), 1u);
  ASSERT_NE(ka_encoder_register("reset-test", NoEncoder), nullptr);
  ka::reset_for_testing();
  EXPECT_EQ(ka::program_name(), nullptr);
  EXPECT_EQ(ka::retain_count(), 0u);
  // From here on a null handle means a fresh default handle, which has not been given the sink.
  // The sink therefore still holds just what the old handle wrote.
  EXPECT_EQ(ka_get_style(nullptr), KA_STYLE_TEXT);
  EXPECT_FALSE(ka_get_flags(nullptr) & KA_FLAG_PRETTY);
  EXPECT_EQ(ka_encoder_init(nullptr, "reset-test"), -1);
  ka_set_style(nullptr, KA_STYLE_TEXT);
  const std::string before = sink.out;  // the reset wrote what was pending
  EXPECT_NE(before.find("\"a\": 1"), std::string::npos) << before;
  ka_set_writer(nullptr, &sink, Sink::Write, nullptr, nullptr);
  ka_emit(kFormat, 2);
  ka_flush();
  // Cutting off the length of the earlier output leaves what the new handle wrote: a bare 2, with
  // no JSON or indentation carried over.
  EXPECT_EQ(sink.out.substr(before.size()), "2");
  ka_destroy(nullptr);
}

TEST(Handle, FlagsKeepAll64Bits) {
  Capture c(KA_STYLE_TEXT, 0);
  // The 1 has to be a ka_flags_t before the shift, because shifting a plain int by 40 is undefined
  // where int has 32 bits.
  ka_flags_t high = ka_flags_t{1} << 40;
  ka_set_flags(c.h(), high | KA_FLAG_KEYS);
  // The mask keeps flags the handle may hold for other reasons out of the comparison.
  EXPECT_EQ(ka_get_flags(c.h()) & (high | KA_FLAG_KEYS), high | KA_FLAG_KEYS);
  ka_clear_flags(c.h(), high);
  EXPECT_EQ(ka_get_flags(c.h()) & high, 0u);
}

TEST(Handle, StyleNames) {
  Capture c(KA_STYLE_TEXT, 0);
  // The order matters: each name's index is compared with the style's numeric value, from 0 for
  // text to 5 for encoder.
  const char* names[] = {"text", "xml", "json", "html", "sdparams", "encoder"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ka_set_style_name(c.h(), names[i]), 0);
    EXPECT_EQ(ka_get_style(c.h()), i);
  }
  EXPECT_EQ(ka_set_style_name(c.h(), "yaml"), -1);
  EXPECT_EQ(ka_set_style_name(c.h(), nullptr), -1);
  // The loop ended on "encoder", so finding that style here shows that the two refused names
  // changed nothing.
  EXPECT_EQ(ka_get_style(c.h()), KA_STYLE_ENCODER);
}

// Each call that sets the style also sets what writes the output.
TEST(Handle, OutputFollowsEveryWayOfSettingTheStyle) {
  // The setters are lambdas without captures, which convert to plain function pointers. The label
  // tells which row failed.
  struct Case {
    const char* what;
    void (*set)(ka_handle_t*);
    const char* want;
  };
  const Case cases[] = {
      {"ka_set_style", [](ka_handle_t* h) { ka_set_style(h, KA_STYLE_XML); }, "<a>1</a>"},
      {"ka_set_style_name", [](ka_handle_t* h) { ka_set_style_name(h, "sdparams"); }, "a=\"1\" "},
      {"long option", [](ka_handle_t* h) { ka_set_options(h, "html"); },
       "<div class=\"line\"><div class=\"data\" data-tag=\"a\">1</div></div>"},
      {"compact option", [](ka_handle_t* h) { ka_set_options(h, ":J"); }, "{\"a\":1}\n"},
      {"back to text", [](ka_handle_t* h) { ka_set_style(h, KA_STYLE_TEXT); }, "1"},
  };
  for (const Case& c : cases) {
    Capture cap(KA_STYLE_JSON, 0);
    // The handle first writes and ends a JSON document, so each setter has to replace a writer
    // that was already in use. Finish also takes that document away, leaving the field a alone for
    // the comparison.
    ka_emit_h(cap.h(), "{:z/%d}", 0);
    cap.Finish();
    c.set(cap.h());
    ka_emit_h(cap.h(), "{:a/%d}", 1);
    EXPECT_EQ(cap.Finish(), c.want) << c.what;
  }
}

// A style of no known value writes nothing, not even for errors, titles or
// levels; it still reads each field's arguments.
TEST(Handle, AStyleOfNoKnownValueWritesNothing) {
  Capture c(KA_STYLE_TEXT, 0);
  ka_set_style(c.h(), 42);
  EXPECT_EQ(ka_get_style(c.h()), 42);
  ka_open_container_h(c.h(), "top");
  // The arguments pair up as title, 1, error, 5 for the anchor's width, and "bee". If a field
  // skipped its argument, the later ones would shift and a %s could take an int for a pointer.
  EXPECT_GE(ka_emit_h(c.h(), "text {T:/%s} {:a/%d} {E:/%s} {[:/%d}{:b/%s}{]:}\n", "title", 1,
                      "error", 5, "bee"),
            0);
  ka_close_container_h(c.h(), "top");
  ka_message_hc(c.h(), 0, "message");
  EXPECT_EQ(c.Finish(), "");
  // Going back to text on the same handle shows that it is still usable and that nothing from the
  // silent phase was kept for later.
  ka_set_style(c.h(), KA_STYLE_TEXT);
  ka_emit_h(c.h(), "{:a/%s}\n", "again");
  EXPECT_EQ(c.Finish(), "again\n");
}

TEST(Handle, FinishOfAnEmptyJsonDocument) {
  Capture c(KA_STYLE_JSON, 0);
  // A JSON document without members still gets its braces, so the result can be parsed.
  EXPECT_EQ(c.Finish(), "{ }\n");
  katest::ExpectJson("{ }\n");
  EXPECT_EQ(c.Finish(), "{ }\n") << "a second finish ends a second document";
  Capture n(KA_STYLE_JSON, KA_FLAG_NO_TOP);
  EXPECT_EQ(n.Finish(), "");
}

// Regression: the member after a finish began its document with a comma.
TEST(Handle, JsonDocumentAfterAFinishStartsAfresh) {
  struct Case {
    // A null entry means the container c with b inside it instead of a bare field, which gives the
    // four combinations of value and container.
    const char* first;  // the first document's value field, or a container
    const char* second;
    ka_flags_t flags;
    const char* want;  // the second document
  };
  const Case cases[] = {
      {"{:a/%d}", "{:b/%d}", 0, "{\"b\":2}\n"},
      {nullptr, "{:b/%d}", 0, "{\"b\":2}\n"},
      {"{:a/%d}", nullptr, 0, "{\"c\": {\"b\":2}\n}\n"},
      {nullptr, nullptr, KA_FLAG_PRETTY, "{\n  \"c\": {\n    \"b\": 2\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    Capture cap(KA_STYLE_JSON, c.flags);
    for (const char* field : {c.first, c.second}) {
      // Finish runs before each document, so it ends the empty one first and then the one under
      // first. For the third row the rounds write a, then c around b, and the last Finish returns
      // {"c": {"b":2} and the closing brace without a leading comma.
      cap.Finish();  // the first time, an empty document
      if (!field) ka_open_container_h(cap.h(), "c");
      ka_emit_h(cap.h(), field ? field : "{:b/%d}", 2);
      if (!field) ka_close_container_h(cap.h(), "c");
    }
    std::string second = cap.Finish();
    EXPECT_EQ(second, c.want) << (c.first ? c.first : "container") << " then "
                              << (c.second ? c.second : "container");
    katest::ExpectJson(second);
  }
}

TEST(Handle, VersionIsIgnoredWhenUnusable) {
  Capture c(KA_STYLE_JSON, 0);
  // A version containing a quote is dropped, as is a null one, and the JSON document comes out
  // without a version member.
  ka_set_version_h(c.h(), "bad\"quote");
  ka_set_version_h(c.h(), nullptr);
  ka_emit_h(c.h(), "{:a/%d}", 1);
  EXPECT_EQ(c.Finish(), "{\"a\":1}\n");
  Capture t(KA_STYLE_TEXT, 0);
  // This version is usable, but plain text output does not show it.
  ka_set_version_h(t.h(), "1.0");
  ka_emit_h(t.h(), "{:a/%d}", 1);
  EXPECT_EQ(t.Finish(), "1");
}

TEST(Handle, FileSinkAndCloseFlag) {
  // mkstemp writes the chosen name over the X characters, so the path must be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/ka_sinkXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Just the unique name is wanted; the file is opened again below as a stream.
  close(fd);
  FILE* fp = fopen(path, "w");
  // KA_FLAG_CLOSE_FP hands the stream to the handle, so the test must not close fp itself.
  ka_handle_t* h = ka_create_to_file(fp, KA_STYLE_TEXT, KA_FLAG_CLOSE_FP | KA_FLAG_NO_ENV);
  ka_emit_h(h, "{:a/%s}\n", "hello");
  ka_destroy(h);  // flushes and closes fp
  FILE* in = fopen(path, "r");
  char buf[64] = {};
  ASSERT_NE(fgets(buf, sizeof buf, in), nullptr);
  EXPECT_STREQ(buf, "hello\n");
  fclose(in);
  unlink(path);
}

TEST(Handle, FlushReportsTheWriterAndTheFlusher) {
  Capture c(KA_STYLE_TEXT, 0);
  ka_emit_h(c.h(), "abc");
  // The result is what the writer reported, here the three bytes of "abc".
  EXPECT_EQ(ka_flush_h(c.h()), 3);
  // Locals are destroyed in reverse order, so an automatic sink declared here would go before c.
  // Static storage keeps it valid for as long as the handle could use it.
  static Sink sink;
  // The writer works and the flusher fails, and the flusher's -1 is what the caller gets.
  ka_set_writer(c.h(), &sink, Sink::Write, nullptr, [](void*) { return -1; });
  ka_emit_h(c.h(), "x");
  EXPECT_EQ(ka_flush_h(c.h()), -1);
  // Without a writer, output is thrown away and the flush counts as a success with nothing
  // written.
  ka_set_writer(c.h(), nullptr, nullptr, nullptr, nullptr);
  ka_emit_h(c.h(), "discarded");
  EXPECT_EQ(ka_flush_h(c.h()), 0);
}

TEST(Handle, SetDepthNestsPrettyOutput) {
  Capture c(KA_STYLE_XML, KA_FLAG_PRETTY);
  // The handle acts as if two levels were already open, so the element is indented by 2 levels of
  // 2 columns, which makes 4 spaces.
  ka_set_depth(c.h(), 2);
  ka_emit_h(c.h(), "{:a/%d}", 1);
  EXPECT_EQ(c.Take(), "    <a>1</a>\n");
  EXPECT_EQ(c.Finish(), "");
}

TEST(Handle, PrivateAndEncoderSlots) {
  Capture c(KA_STYLE_TEXT, 0);
  int x;
  // The handle hands back the same address. x has no value and is never read.
  ka_set_private(c.h(), &x);
  EXPECT_EQ(ka_get_private(c.h()), &x);
  ka_encoder_fn fn = [](ka_handle_t*, unsigned, const char*, const char*, void*) { return 0; };
  ka_set_encoder(c.h(), fn);
  EXPECT_EQ(ka_get_encoder(c.h()), fn);
  // Setting an encoder also switches the style, with no separate ka_set_style call.
  EXPECT_EQ(ka_get_style(c.h()), KA_STYLE_ENCODER);
}

TEST(Handle, VersionStrings) {
  EXPECT_STREQ(ka_version, "1");
  EXPECT_STREQ(ka_version_extra, "1");
}

TEST(Buffer, GrowsInWholeSteps) {
  ka::Buffer b{};
  ASSERT_TRUE(b.init(ka::kBufferStep));
  std::string text(20000, 'y');
  // One append can need several steps at once: 20000 bytes take the buffer from one step to four,
  // while len counts just the bytes appended.
  ASSERT_TRUE(b.append(text.data(), text.size()));
  EXPECT_EQ(b.size, 4 * ka::kBufferStep);
  EXPECT_EQ(b.len(), 20000u);
  b.release();
}

// ---- options ----------------------------------------------------------------

TEST(Options, LongForm) {
  // Rows start from XML, so an expected XML style mostly means "unchanged". They show that a
  // shortened name such as "pre" is accepted, that "no" gives KA_FLAG_NO_HUMANIZE, that blanks
  // around names are dropped, that the first of two styles wins, and that an unknown word returns
  // -1 while the words after it still take effect.
  struct Case {
    const char* options;
    int rc;
    ka_style_t style;
    ka_flags_t flags;
    const char* err;
  } cases[] = {
      {"json,pretty,warn", 0, KA_STYLE_JSON, KA_FLAG_PRETTY | KA_FLAG_WARN, ""},
      {"pre", 0, KA_STYLE_XML, KA_FLAG_PRETTY, ""},
      {"no", 0, KA_STYLE_XML, KA_FLAG_NO_HUMANIZE, ""},
      {" keys , units ", 0, KA_STYLE_XML, KA_FLAG_KEYS | KA_FLAG_UNITS, ""},
      {"text", 0, KA_STYLE_TEXT, 0, ""},
      {"xml,json", 0, KA_STYLE_XML, 0, "ignoring multiple styles: 'json'\n"},
      {"frobnicate,flush", -1, KA_STYLE_XML, KA_FLAG_FLUSH,
       "unknown libka option value: 'frobnicate'\n"},
      {"colors=red:blue,colors", 0, KA_STYLE_XML, 0, ""},
      {"retain,no-retain,no-top,not-first,underscores,xpath,info,dtrt,ignore-close", 0,
       KA_STYLE_XML,
       KA_FLAG_RETAIN_ALL | KA_FLAG_RETAIN_NONE | KA_FLAG_NO_TOP | KA_FLAG_NOT_FIRST |
           KA_FLAG_UNDERSCORES | KA_FLAG_XPATH | KA_FLAG_INFO | KA_FLAG_DTRT | KA_FLAG_IGNORE_CLOSE,
       ""},
      {"encoder=csv", -1, KA_STYLE_XML, 0, ""},
      {"", 0, KA_STYLE_XML, 0, ""},
  };
  for (const Case& k : cases) {
    Capture c(KA_STYLE_XML, 0);
    // Flags the handle had from the start are masked out below, which leaves the ones the options
    // added.
    ka_flags_t before = ka_get_flags(c.h());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ka_set_options(c.h(), k.options), k.rc) << k.options;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.err) << k.options;
    EXPECT_EQ(ka_get_style(c.h()), k.style) << k.options;
    EXPECT_EQ(ka_get_flags(c.h()) & ~before, k.flags) << k.options;
  }
}

TEST(Options, FailuresNeedWarn) {
  // With KA_FLAG_WARN the failures are reported. A missing value still returns 0, whereas an
  // encoder that cannot be found returns -1.
  Capture c(KA_STYLE_TEXT, KA_FLAG_WARN);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ka_set_options(c.h(), "indent"), 0);
  EXPECT_EQ(ka_set_options(c.h(), "encoder"), 0);
  EXPECT_EQ(ka_set_options(c.h(), "encoder=nope"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "missing value for indent option\nmissing value for encoder option\n"
            "encoder not found: nope\n");
}

TEST(Options, IndentAndColor) {
  Capture c(KA_STYLE_XML, 0);
  EXPECT_EQ(ka_set_options(c.h(), "indent=4,color,pretty"), 0);
  // The color option grants permission and no more; KA_FLAG_COLOR is a separate flag that it
  // leaves alone.
  EXPECT_TRUE(ka_get_flags(c.h()) & KA_FLAG_COLOR_ALLOWED);
  EXPECT_FALSE(ka_get_flags(c.h()) & KA_FLAG_COLOR) << "options never turn colour on";
  ka_open_container_h(c.h(), "a");
  ka_emit_h(c.h(), "{:b/%d}", 1);
  // One open level with indent=4 puts four spaces before b.
  EXPECT_EQ(c.Take(), "<a>\n    <b>1</b>\n");
  EXPECT_EQ(ka_set_options(c.h(), "no-color"), 0);
  EXPECT_FALSE(ka_get_flags(c.h()) & KA_FLAG_COLOR_ALLOWED);
  EXPECT_EQ(ka_set_options(c.h(), nullptr), 0);
}

// An indent step with more digits than an int holds must not overflow: it
// saturates, in the compact and in the long form alike.
TEST(Options, IndentWithTooManyDigitsSaturates) {
  // The letter P and the word pretty come after the long number, so the pretty flag also proves
  // that parsing went on past all the digits.
  for (const char* options : {":i12345678901234567890P", "indent=12345678901234567890,pretty"}) {
    Capture c(KA_STYLE_XML, 0);
    EXPECT_EQ(ka_set_options(c.h(), options), 0) << options;
    EXPECT_TRUE(ka_get_flags(c.h()) & KA_FLAG_PRETTY) << options;
    ka_open_container_h(c.h(), "a");
    ka_emit_h(c.h(), "{:b/%d}", 1);
    // The step is capped at 65535, and with one level open that is the number of spaces.
    EXPECT_EQ(c.Take(), "<a>\n" + std::string(65535, ' ') + "<b>1</b>\n") << options;
  }
}

TEST(Options, CompactForm) {
  Capture c(KA_STYLE_TEXT, 0);
  // A leading colon selects the compact form: X for the style, P for pretty, i4 for the indent, W
  // for warnings. The question mark does not make the call fail.
  EXPECT_EQ(ka_set_options(c.h(), ":XPi4W?"), 0);
  EXPECT_EQ(ka_get_style(c.h()), KA_STYLE_XML);
  EXPECT_TRUE(ka_get_flags(c.h()) & KA_FLAG_PRETTY);
  EXPECT_TRUE(ka_get_flags(c.h()) & KA_FLAG_WARN);
  ka_open_container_h(c.h(), "a");
  ka_emit_h(c.h(), "{:b/%d}", 1);
  EXPECT_EQ(c.Take(), "<a>\n    <b>1</b>\n");
  // J picks the style, and the ten letters after it ask for the ten flags collected in want.
  EXPECT_EQ(ka_set_options(c.h(), ":JcfFgIknUux"), 0);
  EXPECT_EQ(ka_get_style(c.h()), KA_STYLE_JSON);
  ka_flags_t want = KA_FLAG_COLOR_ALLOWED | KA_FLAG_FLUSH | KA_FLAG_FLUSH_LINE |
                    KA_FLAG_LOG_GETTEXT | KA_FLAG_INFO | KA_FLAG_KEYS | KA_FLAG_NO_HUMANIZE |
                    KA_FLAG_UNITS | KA_FLAG_UNDERSCORES | KA_FLAG_XPATH;
  EXPECT_EQ(ka_get_flags(c.h()) & want, want);
  ka_set_options(c.h(), ":H");
  EXPECT_EQ(ka_get_style(c.h()), KA_STYLE_HTML);
  ka_set_options(c.h(), ":T");
  EXPECT_EQ(ka_get_style(c.h()), KA_STYLE_TEXT);
}

TEST(Options, ParseArgs) {
  ka_destroy(nullptr);
  {
    char a0[] = "/usr/bin/prog", a1[] = "--libka", a2[] = "json", a3[] = "file";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    // The option and its separate value are both taken out, so four arguments become two, the rest
    // moves down and a null follows the last one.
    EXPECT_EQ(ka_parse_args(4, argv), 2);
    EXPECT_STREQ(argv[0], "/usr/bin/prog");
    EXPECT_STREQ(argv[1], "file");
    EXPECT_EQ(argv[2], nullptr);
    EXPECT_EQ(ka_get_style(nullptr), KA_STYLE_JSON);
  }
  {
    char a0[] = "prog", a1[] = "--libka=pretty", a2[] = "--libka:X", a3[] = "x";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    // An equals sign introduces the long form and a colon the compact one. Both act on the default
    // handle, where XML replaces the JSON left by the block above.
    EXPECT_EQ(ka_parse_args(4, argv), 2);
    EXPECT_EQ(ka_get_style(nullptr), KA_STYLE_XML);
    EXPECT_TRUE(ka_get_flags(nullptr) & KA_FLAG_PRETTY);
  }
  {
    char a0[] = "prog", a1[] = "--libka";
    char* argv[] = {a0, a1, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ka_parse_args(2, argv), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: missing libka option\n");
  }
  {
    char a0[] = "prog", a1[] = "--libkax";
    char* argv[] = {a0, a1, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ka_parse_args(2, argv), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: unknown libka option: '--libkax'\n");
  }
  {
    char a0[] = "prog", a1[] = "--libka=bogus";
    char* argv[] = {a0, a1, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ka_parse_args(2, argv), -1);
    // The message is not compared, but the capture has to be ended before another can begin.
    testing::internal::GetCapturedStderr();
  }
  {
    char a0[] = "prog";
    // The second slot is deliberately not null, so the null found afterwards must have been
    // written by ka_parse_args. argv therefore needs room for argc + 1 pointers.
    char* argv[] = {a0, a0};
    EXPECT_EQ(ka_parse_args(1, argv), 1);
    EXPECT_EQ(argv[1], nullptr);
  }
  // Leaves neither a program name nor a configured default handle for later tests.
  ka_set_program(nullptr);
  ka_destroy(nullptr);
}

TEST(Options, CheckExits121) {
  char a0[] = "prog", a1[] = "--libka-check";
  char* argv[] = {a0, a1, nullptr};
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
  EXPECT_EXIT(ka_parse_args(2, argv), testing::ExitedWithCode(121), "");
}

}  // namespace

// C linkage, so that the name matches a function compiled as C. It fills out with a terminated
// string and returns 0 on success.
extern "C" int ka_c_api_roundtrip(char* out, size_t size);

namespace {

TEST(CApi, RoundTripFromC) {
  char out[512];
  // ASSERT stops here on failure, because out is uninitialised and must not be compared then.
  ASSERT_EQ(ka_c_api_roundtrip(out, sizeof out), 0);
  EXPECT_STREQ(out, "{\"top\": {\"n\":42,\"s\":\"c\"}\n}\n");
}

}  // namespace
