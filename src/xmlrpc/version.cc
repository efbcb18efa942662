// Version reports, the daemon's version answer and progress reports.
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <zel/os.h>

#include "xmlrpc/bridge_mode.h"
#include "xmlrpc/xmlrpc_internal.h"

namespace zel::xmlrpc {
namespace {

constexpr char kInterfaceNameAttribute[] = "net.ggsn_interface_name";
// The buffers handed to timestamp() are arrays of exactly this size, so sizeof inside it gives the
// real room.
constexpr size_t kTimestampSize = 100;

constexpr size_t kInterfaceNameSize = 1024;

// The index is used as it comes, so callers must pass a position inside odl_ui_tags, such as the
// ODL_TAG constants.
const xml_tag_t* tag(int position) { return &odl_ui_tags[position]; }

// The text travels as an argument of "%s", so a percent sign in a builder or path name is not
// taken for a conversion.
void send_text(void* peer, int position, const char* text) {
  xml_send_all(peer, tag(position), XML_SEND_ESCAPE, "%s", text);
}

void send_number(void* peer, int position, int number) {
  xml_send_all(peer, tag(position), XML_SEND_ESCAPE, "%d", number);
}

// The interface name attribute read into NAME, or null when it cannot be
// read.  Each report reads its own copy: reports may run in several threads.
const char* read_interface_name(char (&name)[kInterfaceNameSize]) {
  // One byte is held back because a sysctl value need not end with a NUL; the terminator is put in
  // below.
  size_t len = sizeof name - 1;
  if (sysctlbyname(kInterfaceNameAttribute, name, &len, nullptr, 0) != 0) return nullptr;
  // With 1023 bytes read, the NUL lands on the last byte, name[1023]; a larger length is clamped
  // to that same byte.
  name[len < sizeof name ? len : sizeof name - 1] = '\0';
  return name;
}

void show_version(void* peer, const sw_version_t& v, bool verbose) {
  xml_send_open(peer, tag(ODL_TAG_VERSION_INFORMATION), XML_SEND_NEWLINE, nullptr);
  send_text(peer, ODL_TAG_COMPONENT_NAME, v.sv_component);
  char interface_name[kInterfaceNameSize];
  // An attribute that cannot be read drops this one element, and the rest of the report still goes
  // out.
  if (const char* name = read_interface_name(interface_name))
    send_text(peer, ODL_TAG_INTERFACE_NAME, name);
  send_number(peer, ODL_TAG_MAJOR_RELEASE, v.sv_major);
  send_number(peer, ODL_TAG_MINOR_RELEASE, v.sv_minor);
  xml_send_all(peer, tag(ODL_TAG_RELEASE_TYPE), XML_SEND_ESCAPE, "%c", v.sv_release_type);
  send_number(peer, ODL_TAG_RELEASE_NUMBER, v.sv_release_number);
  // Zero means there is no additional release, and the element is left out rather than sent as 0.
  if (v.sv_additional != 0) send_number(peer, ODL_TAG_ADDITIONAL_RELEASE_NUMBER, v.sv_additional);
  send_text(peer, ODL_TAG_BUILDER, v.sv_builder);
  send_text(peer, ODL_TAG_BUILD_DATE, v.sv_build_date);
  send_text(peer, ODL_TAG_RELEASE, v.sv_release);
  if (verbose) {
    send_text(peer, ODL_TAG_BUILD_HOST, v.sv_build_host);
    send_text(peer, ODL_TAG_BUILD_DIRECTORY, v.sv_build_dir);
  }
  xml_send_close(peer, tag(ODL_TAG_VERSION_INFORMATION), XML_SEND_NEWLINE);
}

// Element data through the emitter bridge (plain XML when it is off).
void send_data(void* peer, int flags, const char* fmt, ...) ZEL_PRINTF(3, 4);
void send_data(void* peer, int flags, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bridge::data_v(peer, flags, fmt, ap);
  va_end(ap);
}

// Writes the local time with microseconds and zone when time_microseconds is set, else the text of
// norvo_time_isostr().
void timestamp(char (&text)[kTimestampSize], const struct timeval& now) {
  // Gives the caller an empty string if the time cannot be converted below.
  text[0] = '\0';
  if (!time_microseconds) {
    snprintf(text, sizeof text, "%s", norvo_time_isostr(now.tv_sec));
    return;
  }
  time_t sec = now.tv_sec;
  struct tm tm;
  if (localtime_r(&sec, &tm) == nullptr) return;
  size_t n = strftime(text, sizeof text, "%Y-%m-%d %T", &tm);
  if (n == 0) return;
  // The microseconds follow a space as a plain number, not a padded fraction: 42 of them after
  // 10:20:30 read "10:20:30 42".
  int m = snprintf(text + n, sizeof text - n, " %ld", static_cast<long>(now.tv_usec));
  // snprintf answers the length it wanted, so a value at or above the room left means the text was
  // cut; adding it to n would move n past the buffer.
  if (m < 0 || static_cast<size_t>(m) >= sizeof text - n) return;
  n += m;
  strftime(text + n, sizeof text - n, " %Z", &tm);
}

}  // namespace
}  // namespace zel::xmlrpc

using namespace zel::xmlrpc;

extern "C" {

// Starts at zero, which selects the form without microseconds in timestamp().
ZEL_EXPORT uint8_t time_microseconds;

// A null record reports this program's own sw_version.
ZEL_EXPORT int xml_show_version(void* peer, const sw_version_t* record, int verbose) {
  show_version(peer, record != nullptr ? *record : sw_version, verbose != 0);
  return 0;
}

// With null records or a count of zero or less, the wrapper still goes out, holding just the
// source daemon.
ZEL_EXPORT int xml_show_version_list(void* peer, const sw_version_t* records, int count,
                                     int verbose) {
  xml_send_open(peer, tag(ODL_TAG_SOFTWARE_INFORMATION), XML_SEND_NEWLINE, nullptr);
  send_text(peer, ODL_TAG_SOURCE_DAEMON, sw_version.sv_component);
  for (int i = 0; records != nullptr && i < count; ++i)
    show_version(peer, records[i], verbose != 0);
  xml_send_close(peer, tag(ODL_TAG_SOFTWARE_INFORMATION), XML_SEND_NEWLINE);
  return 0;
}

// Matches the send method signature, with the peer taken as a FILE pointer and null meaning
// standard output; answers vfprintf's result, negative on an output error.
ZEL_EXPORT int xml_file_send_line(void* peer, const char* fmt, ...) {
  FILE* stream = peer != nullptr ? static_cast<FILE*>(peer) : stdout;
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stream, fmt, ap);
  va_end(ap);
  return n;
}

ZEL_EXPORT void show_daemon_version(FILE* stream, int verbosity, int as_xml) {
  if (as_xml) {
    // The stream is no peer of the host program: its per-peer lookup must
    // not see it, and the other threads' replies keep their send method.
    xml_send_method_t previous = set_thread_send_override(xml_file_send_line);
    xml_show_version(stream, nullptr, verbosity >= 2);
    // Must follow the report: with the override left in place, later writes of this thread would
    // treat their peers as FILE pointers.
    set_thread_send_override(previous);
    return;
  }
  FILE* out = stream != nullptr ? stream : stdout;
  fprintf(out, "%s\n", sw_version.sv_banner);
  if (verbosity >= 2) fprintf(out, "    %s\n", sw_version.sv_build_line);
}

ZEL_EXPORT void xml_emit_progress_indicator(void* peer, const char* message) {
  if (message == nullptr) return;
  struct timeval now;
  gettimeofday(&now, nullptr);
  char text[kTimestampSize];
  timestamp(text, now);

  xml_send_open(peer, tag(ODL_TAG_PROGRESS_INDICATOR), XML_SEND_NEWLINE, nullptr);
  const char* seconds = xml_attr_seconds(static_cast<unsigned int>(now.tv_sec));
  // Without the attribute text the timestamp element is opened bare, so the close below matches in
  // both cases.
  if (seconds != nullptr)
    xml_send_open(peer, tag(ODL_TAG_TIMESTAMP), 0, "%s", seconds);
  else
    xml_send_open(peer, tag(ODL_TAG_TIMESTAMP), 0, nullptr);
  send_data(peer, XML_SEND_ESCAPE, "%s", text);
  xml_send_close(peer, tag(ODL_TAG_TIMESTAMP), XML_SEND_NEWLINE);
  xml_send_all(peer, tag(ODL_TAG_MESSAGE), XML_SEND_ESCAPE, nullptr, message);
  xml_send_close(peer, tag(ODL_TAG_PROGRESS_INDICATOR), XML_SEND_NEWLINE);
}

}  // extern "C"
