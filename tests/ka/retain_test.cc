// The retained-format cache.
#include <string>

#include "ka/handle.h"
#include "ka/retain.h"
#include "ka_fixture.h"

namespace {

using katest::Capture;

// The cache outlives a handle, so it is emptied on both sides of each test; otherwise the exact
// counts below would depend on which tests ran before.
class Retain : public testing::Test {
 protected:
  void SetUp() override { ka_retain_clear_all(); }
  void TearDown() override { ka_retain_clear_all(); }
};

const char kFormat[] = "{:n/%d} {:s/%s}\n";

TEST_F(Retain, ConstantFormatIsParsedOnce) {
  Capture c(KA_STYLE_TEXT, 0);
  // The first call parses and stores the format with no hits, and the other 999 find it.
  for (int i = 0; i < 1000; ++i) ASSERT_GE(ka_emit_hf(c.h(), KA_EMIT_RETAIN, kFormat, i, "x"), 0);
  EXPECT_EQ(ka::retain_count(), 1u);
  EXPECT_EQ(ka::retain_hits(kFormat), 999);
  std::string out = c.Take();
  EXPECT_EQ(out.substr(out.size() - 6), "999 x\n");
}

TEST_F(Retain, FlagsOverrideTheCall) {
  // With both flags set, NONE wins, and it also overrides the KA_EMIT_RETAIN of the call.
  Capture none(KA_STYLE_TEXT, KA_FLAG_RETAIN_NONE | KA_FLAG_RETAIN_ALL);
  ka_emit_hf(none.h(), KA_EMIT_RETAIN, kFormat, 1, "x");
  EXPECT_EQ(ka::retain_count(), 0u);
  Capture all(KA_STYLE_TEXT, KA_FLAG_RETAIN_ALL);
  // A plain ka_emit_h retains here because of the handle's flag: the first call stores the format,
  // the second is the one hit.
  ka_emit_h(all.h(), kFormat, 1, "x");
  ka_emit_h(all.h(), kFormat, 2, "y");
  EXPECT_EQ(ka::retain_hits(kFormat), 1);
  EXPECT_EQ(all.Take(), "1 x\n2 y\n");
}

TEST_F(Retain, ParseErrorsAreNeverCached) {
  static const char bad[] = "{LV:x}";
  Capture c(KA_STYLE_TEXT, 0);
  EXPECT_EQ(ka_emit_hf(c.h(), KA_EMIT_RETAIN, bad), -1);
  EXPECT_EQ(ka_emit_hf(c.h(), KA_EMIT_RETAIN, bad), -1);
  EXPECT_EQ(ka::retain_count(), 0u);
}

TEST_F(Retain, KeyIsTheAddress) {
  static const char a[] = "{:v/%d}";
  static const char b[] = "{:v/%d}";
  Capture c(KA_STYLE_TEXT, 0);
  ka_emit_hf(c.h(), KA_EMIT_RETAIN, a, 1);
  ka_emit_hf(c.h(), KA_EMIT_RETAIN, b, 2);
  EXPECT_EQ(ka::retain_count(), 2u);
  ka_retain_clear(a);
  EXPECT_EQ(ka::retain_count(), 1u);
  // A result of -1 means no entry, while 0 means an entry that has been stored and not yet found
  // again.
  EXPECT_EQ(ka::retain_hits(a), -1);
  ka_emit_hf(c.h(), KA_EMIT_RETAIN, a, 3);
  EXPECT_EQ(ka::retain_hits(a), 0) << "parsed again after the clear";
  ka_retain_clear("not cached");
  EXPECT_EQ(c.Take(), "123");
}

}  // namespace
