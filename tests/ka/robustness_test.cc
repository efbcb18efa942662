// Malformed formats never crash: random formats over the grammar's alphabet
// in every style.  Arguments are supplied by a formatter (with
// KA_FLAG_NO_VA_ARG), so no conversion can read a missing argument.
#include <stdint.h>
#include <string.h>

#include <string>

#include "ka_fixture.h"

namespace {

// It never touches the va_list, and its text holds characters that markup or quoted strings must
// escape. Like snprintf, it returns the full length even when size is smaller.
int FakeFormatter(ka_handle_t*, char* dst, size_t size, const char*, va_list) {
  return snprintf(dst, size, "%s", "v<&\"]\\");
}

uint32_t g_seed = 12345;
// The seed is fixed, so a failing round comes back on every run. The shift drops the low bits,
// which repeat quickly in a generator of this kind.
uint32_t NextRandom() {
  g_seed = g_seed * 1103515245u + 12345u;
  return g_seed >> 8;
}

TEST(Robustness, RandomFormatsInEveryStyle) {
  // Repeated braces, colons and percent signs are drawn more often. Bytes are drawn singly, so the
  // two halves of \xc3\xa9 usually arrive apart, and \xff is never valid UTF-8.
  static const char kAlphabet[] =
      "{{{}}}}::://///%%%%,,\\ \nLVDTUNCEGWP[]cwqndkltheapg0123456789.-*@sdxfm"
      "\xc3\xa9\xff";
  testing::internal::CaptureStderr();
  for (int round = 0; round < 20000; ++round) {
    std::string fmt;
    size_t len = NextRandom() % 24;
    for (size_t i = 0; i < len; ++i) fmt += kAlphabet[NextRandom() % (sizeof kAlphabet - 1)];
    ka_style_t style = static_cast<ka_style_t>(round % 6);
    katest::Capture c(style, KA_FLAG_WARN | KA_FLAG_NO_VA_ARG | KA_FLAG_XPATH | KA_FLAG_UNITS |
                                 (round & 1 ? KA_FLAG_PRETTY : 0) | KA_FLAG_COLOR);
    ka_set_formatter(c.h(), FakeFormatter, nullptr);
    if (style == KA_STYLE_ENCODER) {
      ka_set_encoder(c.h(), [](ka_handle_t*, unsigned, const char*, const char*, void*) {
        return 0;
      });
    }
    if (round % 3 == 0) ka_open_container_h(c.h(), "c");
    if (round % 5 == 0) ka_open_instance_h(c.h(), "i");
    ka_emit_h(c.h(), fmt.c_str());
    ka_emit_hf(c.h(), KA_EMIT_RETAIN, fmt.c_str());
    char* s = ka_simplify_format(c.h(), fmt.c_str(), 1, nullptr);
    if (s) ka_free(s);
    c.Finish();
    // Entries are keyed by address, and the next round's string may reuse this one's memory;
    // without the clear, it could be given the parse of an older text.
    ka_retain_clear_all();
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
