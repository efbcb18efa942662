// This library's software version record and the time text of the
// platform.
#include <zel/os_version.h>

#include <cstddef>
#include <ctime>

#ifndef ZEL_SW_MAJOR
// The test for ZEL_SW_MAJOR stands for all four macros: a build that sets it must set the other
// three as well, or make_record does not compile.
#define ZEL_SW_MAJOR 0
#define ZEL_SW_MINOR 0
#define ZEL_SW_NUMBER 0
#define ZEL_SW_RELEASE "0.0R0"
#endif
#ifndef ZEL_SW_BUILDER
#define ZEL_SW_BUILDER "unknown"
#endif
#ifndef ZEL_SW_BUILD_DATE
#define ZEL_SW_BUILD_DATE "unknown"
#endif
#ifndef ZEL_SW_BUILD_HOST
#define ZEL_SW_BUILD_HOST "unknown"
#endif
#ifndef ZEL_SW_BUILD_DIR
#define ZEL_SW_BUILD_DIR "unknown"
#endif

namespace zel::os {
namespace {

constexpr char kComponent[] = "LIBZEL";
// Joined by the preprocessor's literal concatenation, so the release, builder and date macros must
// be string literals. With the fallbacks the text is "libzel release 0.0R0 built by unknown on
// unknown".
constexpr char kBanner[] =
    "libzel release " ZEL_SW_RELEASE " built by " ZEL_SW_BUILDER " on " ZEL_SW_BUILD_DATE;
constexpr char kBuildLine[] = ZEL_SW_BUILD_HOST ":" ZEL_SW_BUILD_DIR;

// Copies SRC into the field, cut so that the NUL always fits.
template <size_t N>
constexpr void put(char (&field)[N], const char* src) {
  size_t i = 0;
  // Stopping at i + 1 < N keeps the last byte free: the 16 bytes of sv_builder take at most 15
  // characters.
  for (; i + 1 < N && src[i] != '\0'; ++i) field[i] = src[i];
  for (; i < N; ++i) field[i] = '\0';
}

constexpr sw_version_t make_record() {
  sw_version_t r{};
  r.sv_marker = SW_VERSION_MARKER;
  r.sv_release_type = 'R';
  r.sv_major = ZEL_SW_MAJOR;
  r.sv_minor = ZEL_SW_MINOR;
  r.sv_release_number = ZEL_SW_NUMBER;
  put(r.sv_release, ZEL_SW_RELEASE);
  put(r.sv_builder, ZEL_SW_BUILDER);
  put(r.sv_build_date, ZEL_SW_BUILD_DATE);
  put(r.sv_banner, kBanner);
  put(r.sv_build_line, kBuildLine);
  put(r.sv_build_host, ZEL_SW_BUILD_HOST);
  put(r.sv_build_dir, ZEL_SW_BUILD_DIR);
  put(r.sv_component, kComponent);
  r.sv_additional = 0;
  return r;
}

// Pins the record's layout, so a field that changes its type, size or place in the header stops
// the build.
static_assert(sizeof(sw_version_t) == SW_VERSION_SIZE);
static_assert(offsetof(sw_version_t, sv_release_type) == 4);
static_assert(offsetof(sw_version_t, sv_major) == 5);
static_assert(offsetof(sw_version_t, sv_minor) == 6);
static_assert(offsetof(sw_version_t, sv_release_number) == 8);
static_assert(offsetof(sw_version_t, sv_release) == 10);
static_assert(offsetof(sw_version_t, sv_builder) == 170);
static_assert(offsetof(sw_version_t, sv_build_date) == 186);
static_assert(offsetof(sw_version_t, sv_banner) == 222);
static_assert(offsetof(sw_version_t, sv_build_line) == 994);
static_assert(offsetof(sw_version_t, sv_build_host) == 1506);
static_assert(offsetof(sw_version_t, sv_build_dir) == 1538);
static_assert(offsetof(sw_version_t, sv_component) == 1794);
static_assert(offsetof(sw_version_t, sv_additional) == 1858);

}  // namespace
}  // namespace zel::os

extern "C" {

// constinit makes the compiler build the record, so static initialisers elsewhere can read it in
// any order.
constinit const sw_version_t sw_version = zel::os::make_record();

ZEL_EXPORT const char* norvo_time_isostr(time_t when) {
  // One buffer per thread: the answer holds until the same thread calls again.
  static thread_local char text[64];
  struct tm tm;
  // strftime leaves the buffer unspecified when it answers 0, so either failure gives an empty
  // string, never a null pointer.
  if (localtime_r(&when, &tm) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &tm) == 0)
    text[0] = '\0';
  return text;
}

}  // extern "C"
