// The emitter handle and the internal calls shared by the emitter's units.
#ifndef KA_HANDLE_H
#define KA_HANDLE_H

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <wchar.h>

#include <ka/ka.h>

#include "ka/buffer.h"
#include "ka/writer.h"

namespace ka {

// Internal handle flags.
inline constexpr uint64_t kIflagReorder = 1ULL << 0;
inline constexpr uint64_t kIflagLineOpen = 1ULL << 1;
inline constexpr uint64_t kIflagTopEmitted = 1ULL << 2;
inline constexpr uint64_t kIflagAnchor = 1ULL << 3;
inline constexpr uint64_t kIflagUnitsPending = 1ULL << 4;
inline constexpr uint64_t kIflagInitInProgress = 1ULL << 5;
// Fields are being rendered into the pending data (warn-xml text waits).
inline constexpr uint64_t kIflagRendering = 1ULL << 6;
// The encoder has been sent events since its last "finish": it may hold
// state for this handle, so destroying the handle tells it.
inline constexpr uint64_t kIflagEncoderLive = 1ULL << 7;
// An allocation failed since the document began: ka_finish reports it.
inline constexpr uint64_t kIflagNoMemory = 1ULL << 8;

// Pending output beyond this is written at the end of an emit call.
inline constexpr size_t kWriteThreshold = 7680;
inline constexpr int kStackRoom = 128;

// Internal field flag: the value's format is data, shown as it stands.
inline constexpr uint32_t kFieldLiteral = 0x400;
// Internal field flag, set by the parser: the content holds nothing that
// any style escapes.
inline constexpr uint32_t kFieldPlainName = 0x40000000;
// Internal field flag, set by the parser: literal text that is all ASCII.
inline constexpr uint32_t kFieldAscii = 0x20000000;
// Internal role: the message div of the message calls.
inline constexpr unsigned kRoleMessage = 'M';

// A printf conversion of a field format as it is compiled (compile.cc):
// what renders it, its flags, numbers and argument, decided once.
enum class ConvKind : uint8_t {
  kDecimal,  // d i u (and D U)
  kRadix,    // x X o (and O)
  kDouble,   // f F e E g G a A
  kChar,     // c
  kString,   // s S
  kErrno,    // m
  kPrintf,   // the others (C p): vsnprintf
};

// How the argument of a conversion is passed, for moving past it.
enum class ArgKind : uint8_t {
  kNone,
  kInt,
  kLong,
  kLongLong,
  kIntmax,
  kSize,
  kPtrdiff,
  kDouble,
  kLongDouble,
  kWint,
  kPointer,
};

struct Conversion {
  ConvKind kind;
  ArgKind arg;
  char type;      // the letter as written
  uint8_t size;   // an integer's size (IntSize, conversions.cc)
  uint8_t flags;  // the printf flags, kRd* bits (render_double.h)
  bool left, zero;
  // "%d", "%i", "%u" or "%s" with the flags "-" and "0", a width, a
  // precision and (not for "%s") one size prefix.
  bool simple;
  // Its text is one the kind's own renderer writes as vsnprintf would
  // (sizes and flags it knows, numbers in their places), once widths from
  // the arguments are known.
  bool direct;
  uint8_t source;     // strings: Source (format_parts.h)
  uint8_t lead_stars;  // "*" inside "@...@", read and dropped
  uint8_t stars;       // widths from the arguments, in order
  uint32_t star_slots;  // three bits a star: which number it gives (compile.cc)
  int width, precision, max_width;  // -1 when none
  // The text vsnprintf reads is '%' and spec[0..spec_len) as it stands
  // (verbatim), or built from it (widths from the arguments, the third
  // number, "D", "O" and "U").
  const char* spec;
  uint16_t spec_len;
  bool verbatim;
};

// A field format compiled: literal runs and conversions in order, and what
// rendering does where the format is at fault.  A program holds at most
// kPieces pieces; a longer format is compiled and rendered a part at a time.
inline constexpr unsigned kPieces = 4;

struct Piece {
  enum Kind : uint8_t { kText, kConversion, kUnsupported, kTooManyDots, kNoLetter };
  Kind kind;
  uint16_t conv;   // kConversion: index into Program::conv
  unsigned stars;  // faults: widths from the arguments read before it
  const char* text;  // kText
  unsigned len;
};

struct Program {
  const char* text;  // the format
  unsigned len;
  unsigned end;  // where the pieces end; len when they are the whole format
  uint8_t count;
  uint8_t conv_count;
  Piece piece[kPieces];
  Conversion conv[kPieces];
};

// A field format as a retained field keeps it: the text, its programs
// (kept apart from the plans, which the planned loops walk: one after
// another, each going on where the last ended), and whether it is one
// common conversion and nothing else (then conv).
struct FormatPlan {
  const char* text;
  unsigned len;
  bool simple;
  unsigned programs;
  Conversion conv;
  const Program* program;
};

// What a retained field keeps beside its record, so that rendering it again
// derives nothing: its format and its encoding format (given, or the format
// without its leading width, held here).
inline constexpr unsigned kNameBlock = 32;

struct FieldPlan {
  FormatPlan value;
  FormatPlan encoding;
  char derived[24];
  const char* name;  // the content
  unsigned name_len;
  bool name_plain;  // it holds nothing that any style escapes
  // A plain name of up to kNameBlock bytes, zero-padded to that size, so
  // that it is copied as one block (aligned: its loads stay within cache
  // lines); empty otherwise.
  alignas(16) char name_block[kNameBlock];
  // plainly_encodable, with one common conversion as its encoding: XML
  // and JSON render it straight from this plan (encode_planned_fields).
  bool encodes_plainly;
  // shows_plainly: the text style renders it straight from this plan.
  bool shows_plainly;
};

}  // namespace ka

struct ka_handle_s {
  ka_flags_t flags;
  uint64_t iflags;
  ka_style_t style;
  uint16_t indent_level;
  uint16_t indent_step;
  // The style's writer; style and writer change together (set_style).
  const ka::Writer* writer;
  ka_write_fn write;
  ka_close_fn close;
  ka_flush_fn flush;
  ka_formatter_fn formatter;
  ka_checkpoint_fn checkpointer;
  void* opaque;
  ka::Buffer data;
  ka::Buffer fmt;
  ka::Buffer attrs;
  ka::Buffer predicate;
  ka_frame_t* stack;
  int depth;
  int stack_size;
  const ka_info_entry_t* info;
  int info_count;
  va_list args;
  char* leading_xpath;
  mbstate_t mbstate;
  int anchor_offset;
  int anchor_columns;
  int anchor_min_width;
  int units_offset;
  int columns;
  uint8_t color_effects;
  uint8_t color_fg;
  uint8_t color_bg;
  ka::Buffer color_buf;
  ka::Buffer deferred;  // warn-xml text raised while rendering
  char* version;
  int saved_errno;
  char* gettext_domain;
  ka_encoder_fn encoder;
  void* private_data;
  // The plan of the retained field being rendered, if any.
  const ka::FieldPlan* field_plan;
  // The locale's codeset class as the current call first asked it: 0
  // outside a call, 1 not asked yet, else 2 + the class (call.h).  Anything
  // that runs the caller's code (the sink, the encoder) forgets it.
  uint8_t codeset;
  // The fields of the widest format parsed so far, once one outgrew the
  // stack, kept for the next call (busy while a call uses them).
  ka_field_t* spare_fields;
  unsigned spare_capacity;
  bool spare_busy;
};

namespace ka {

using Handle = ka_handle_s;

// Holds a process-wide lock for a scope.  The emitter locks only what
// handles on several threads share (the format cache's additions, the
// encoder registry, the locale's first set-up), never a handle.
class Lock {
 public:
  explicit Lock(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~Lock() { pthread_mutex_unlock(&m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pthread_mutex_t& m_;
};

// handle.cc
// The default handle, set up on its first use.
Handle* default_handle();
// The handle a call names: the given one, or the default handle for null.
inline Handle* resolve(ka_handle_t* h) {
  if (__builtin_expect(h != nullptr, 1)) return h;
  return default_handle();
}
const char* program_name();
char* copy_string(const char* s);
char* copy_string(const char* s, size_t n);
void release_string(char*& s);
// Gives the handle a style and that style's writer.
void set_style(Handle* h, ka_style_t style);
// Reports a misuse of the emitter; shown only under KA_FLAG_WARN.
void failure(Handle* h, const char* fmt, ...) KA_PRINTF(2, 3);
// A warning shown whatever the flags.
void warn_always(Handle* h, const char* fmt, ...) KA_PRINTF(2, 3);
// errnum -1 means none; check means "only under KA_FLAG_WARN".
void warn_core(Handle* h, int errnum, bool check, const char* fmt, va_list ap) KA_PRINTF(4, 0);
int write_out(Handle* h);
int flush_handle(Handle* h);
int indentation(const Handle* h);
// The indentation of a line at the given indent level.
int indentation_at(const Handle* h, int level);
bool append_indent(Handle* h, Buffer& b);
int call_encoder(Handle* h, unsigned op, const char* name, const char* value);
const char* style_name(ka_style_t style);

// parse.cc, value.cc, text.cc, plan.cc
unsigned field_capacity(const char* fmt);
// Parses fmt into fields (capacity of them, the last one the terminator);
// the number of fields, or -1.  With grown, fields that do not fit move to
// an array allocated there (the caller frees it); without, they are cut.
int parse_format(Handle* h, const char* fmt, ka_field_t* fields, unsigned capacity,
                 ka_field_t** grown = nullptr);
// Roles and modifiers up to ':', '/', '}' or the end; sp is left there.
int parse_roles(Handle* h, const char*& sp, unsigned* type, uint32_t* flags, unsigned* number,
                const char* label);
// A string made fit for a message: newlines, carriage returns and double
// quotes shown escaped, cut at 127 bytes.  The text lives in the returned
// object, so each use (on any thread) has its own.
struct Printable {
  char text[128];
};
Printable printable(const char* s);
Printable printable(const char* s, size_t n);
// The value engine: renders fmt[0..len) with the handle's arguments into
// dest (nullptr: the data buffer).  0, or -1 on a fatal format error.
int format_value(Handle* h, Buffer* dest, const char* fmt, size_t len, uint32_t flags);
// Fills the plan of a parsed field, its formats compiled into programs
// (field_programs of them; nullptr: not kept, compiled per use).
void plan_field(const ka_field_t* f, FieldPlan* plan, Program* programs);
unsigned field_programs(const ka_field_t* f);
// Whether s holds nothing that any style escapes.
bool plain_text(const char* s, size_t n);
// A value whose modifiers change nothing in XML or JSON, named by a plain
// name: rendered there as the common element or member when it is encoded
// with one common conversion.
bool plainly_encodable(const ka_field_t* f, bool name_plain);
// That conversion, when the value's encoding format (given, or derived from
// its format) is one common conversion and nothing else.
bool encoding_conversion(const ka_field_t* f, Conversion* c);
// A field the text style renders as it stands: literal ASCII text, or a
// named value whose format is one common conversion (returned in c) and
// whose modifiers, if any, are a colon or a space after it.
bool shows_plainly(const ka_field_t* f, Conversion* c);
// Renders a common conversion into the data buffer, as format_value would;
// 0, or -1 when the buffer cannot grow.
int render_planned(Handle* h, const Conversion& conv, uint32_t flags);
// The encoding format of a value: given, or the format without a leading
// width (derived into the buffer of 256 bytes when it needs one).
void encoding_format(const ka_field_t* f, char* derived, size_t room, const char** efmt,
                     size_t* elen);
// Appends bytes with the style's escaping (flags: KA_FF_ATTR, KA_FF_XML_ESCAPE).
bool append_escaped(Handle* h, Buffer& b, const char* s, size_t n, uint32_t flags);
// Appends UTF-8 text converted to the target encoding, counting columns.
int append_utf8_text(Handle* h, Buffer& b, const char* s, size_t n, uint32_t flags);
// text.cc: the display width of s[0..n), from its first byte of 0x80 or
// more on.
int display_width_rest(const char* s, size_t n);
// Display columns of UTF-8 text (control characters take none).
inline int display_width(const char* s, size_t n) {
  int cols = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) return cols + display_width_rest(s + i, n - i);
    cols += (c < 0x20 || c == 0x7f) ? 0 : 1;
  }
  return cols;
}
inline void add_columns(Handle* h, int cols) {
  if (h->flags & KA_FLAG_COLUMNS) h->columns += cols;
  if (h->iflags & kIflagAnchor) h->anchor_columns += cols;
}
bool target_is_utf8(Handle* h);
// Keyword lookup by prefix, in table order; -1 when nothing matches.
int lookup_keyword(const char* const* table, int count, const char* word, size_t n);
// Plural form choice over dest[start..end).
void apply_gettext(Handle* h, Buffer& dest, size_t start, uint32_t flags, const char* label);

// fields.cc: the field dispatch.
// plans: one per field when the fields are retained, else nullptr.
int emit_fields(Handle* h, ka_field_t* fields, const FieldPlan* plans = nullptr);
inline void close_line(Handle* h) { h->writer->end_line(h); }
// Closes the marked line that is open, if one is.
inline void close_open_line(Handle* h) {
  if ((h->iflags & kIflagLineOpen) && h->writer->open_line) close_line(h);
}
void reset_anchor(Handle* h);

// emit.cc
int emit_call(Handle* h, ka_emit_flags_t eflags, const char* fmt, va_list ap);
// Renders prepared fields (ending at type 0) as one emit call.
int emit_prepared(Handle* h, ka_field_t* fields, ...);
int emit_prepared_v(Handle* h, ka_field_t* fields, va_list ap);

// hierarchy.cc
bool stack_room(Handle* h, int depth);
// KA_FLAG_NOT_FIRST moves onto the innermost frame before its first member.
void take_not_first(Handle* h);
int transition(Handle* h, uint32_t flags, const char* name, unsigned state);
int close_all(Handle* h, int to);
void release_stack(Handle* h);
int value_hierarchy(Handle* h, const char* name, size_t nlen, uint32_t* flags);
inline ka_frame_t* top_frame(Handle* h) { return h->stack ? &h->stack[h->depth] : nullptr; }
// A plain value after another one at the same level: the hierarchy has
// nothing to do (value_hierarchy would return 0 at once).
inline bool value_continues(const Handle* h, uint32_t flags) {
  if (!h->stack || (flags & (KA_FF_LEAF_LIST | KA_FF_KEY))) return false;
  uint32_t fl = h->stack[h->depth].flags;
  return (fl & KA_FRAME_EMIT) && !(fl & KA_FRAME_EMIT_LEAF_LIST);
}
// The hierarchy step of the planned loops: once one value is in place
// (*placed), the next plain ones go on at its level and nothing is asked.
// False when the hierarchy refused the value.
inline bool place_planned_value(Handle* h, const char* name, size_t nlen, uint32_t* flags,
                                bool* placed) {
  if (!*placed && !value_continues(h, *flags) && value_hierarchy(h, name, nlen, flags) < 0)
    return false;
  *placed = true;
  return true;
}
// Anything that runs the caller's code asks the codeset afresh after it.
inline void forget_codeset(Handle* h) {
  if (h->codeset > 1) h->codeset = 1;
}

// Watches one call made by the program: an allocation that failed during
// it makes the call fail and the document incomplete (ka_finish reports it).
// The entry points start with a CallScope (call.h), which does this and
// the rest of a call's start and end; this is the watch alone.
class CallWatch {
 public:
  explicit CallWatch(Handle* h) : h_(h), fails_(alloc_failures()) {}
  bool failed() const { return alloc_failures() != fails_; }
  // rc, or -1 when an allocation failed.
  int result(int rc) { return noted() ? -1 : rc; }
  // Whether an allocation failed; the handle learns of it.
  bool noted() {
    if (!failed()) return false;
    h_->iflags |= kIflagNoMemory;
    return true;
  }

 private:
  Handle* h_;
  unsigned fails_;
};

// Room for n bytes of text that closes what is open, which must not be
// lost: when the buffer cannot grow, the pending output is written out to
// make room.  Null when even that fails.
inline char* reserve_closing(Handle* h, size_t n) {
  if (char* o = h->data.reserve(n)) return o;
  write_out(h);
  return h->data.reserve(n);
}

// Runs write, which appends to the data buffer, whole or not at all: when an
// allocation fails on the way, the buffer is cut back to where it was.
template <class F>
bool write_whole(Handle* h, F&& write) {
  size_t mark = h->data.len();
  unsigned fails = alloc_failures();
  write();
  if (alloc_failures() == fails) return true;
  h->data.truncate(mark);
  return false;
}

// The same for text that closes what is open, which must not be lost: when
// it does not fit, the pending output is written out to make room and it is
// tried again.  False when even that fails.
template <class F>
bool write_closing(Handle* h, F&& write) {
  if (write_whole(h, write)) return true;
  write_out(h);
  return write_whole(h, write);
}

// A div being written: when one of its allocations fails, what it wrote is
// taken back, and the line and units state it set is as it was.  (The
// lighter kin of ValueScope below: a div changes no frame.)
class DivScope {
 public:
  explicit DivScope(Handle* h)
      : h_(h),
        mark_(h->data.len()),
        fails_(alloc_failures()),
        iflags_(h->iflags & kKept),
        units_offset_(h->units_offset) {}
  int end(int rc) {
    if (__builtin_expect(alloc_failures() == fails_, 1)) return rc;
    h_->data.truncate(mark_);
    h_->iflags = (h_->iflags & ~kKept) | iflags_;
    h_->units_offset = units_offset_;
    return -1;
  }

 private:
  static constexpr uint64_t kKept = kIflagLineOpen | kIflagUnitsPending;
  Handle* h_;
  size_t mark_;
  unsigned fails_;
  uint64_t iflags_;
  int units_offset_;  // where pending units go, with the flag that says so
};

// A value or a div being written: when one of its allocations fails, what
// it wrote is taken back, so that the output keeps whole elements, members
// and divs, and the state it set (a member written, a line or the JSON top
// object opened, units pending) is as it was.
class ValueScope {
 public:
  explicit ValueScope(Handle* h)
      : h_(h),
        mark_(h->data.len()),
        fails_(alloc_failures()),
        frame_(h->stack ? &h->stack[h->depth] : nullptr),
        frame_flags_(frame_ ? frame_->flags : 0),
        iflags_(h->iflags & kKept),
        units_offset_(h->units_offset) {}
  // rc, or -1 once the value is taken back.
  int end(int rc) {
    if (alloc_failures() == fails_) return rc;
    h_->data.truncate(mark_);
    if (frame_) frame_->flags = frame_flags_;
    h_->iflags = (h_->iflags & ~kKept) | iflags_;
    h_->units_offset = units_offset_;
    return -1;
  }

 private:
  static constexpr uint64_t kKept = kIflagLineOpen | kIflagTopEmitted | kIflagUnitsPending;
  Handle* h_;
  size_t mark_;
  unsigned fails_;
  ka_frame_t* frame_;
  uint32_t frame_flags_;
  uint64_t iflags_;
  int units_offset_;
};

// retain.cc
// The look-up, retain_find, is in state.h.
void retain_store(const char* fmt, const ka_field_t* fields, unsigned count);
// Reuse count of the cached entry of fmt, -1 when none; entries held.
int retain_hits(const char* fmt);
unsigned retain_count();

// encoder.cc: gives the handle the named encoder; 0 or -1.
int load_encoder(Handle* h, const char* name);

// state.cc: returns the emitter's process-wide state to its start: the
// default handle, the program name, the format cache and the encoder
// registry (its search path set up afresh on next use).  The locale, once
// set, stays.  REQUIRES: no other thread is in the emitter.
void reset_for_testing();

// humanize.cc
void humanize_step(Handle* h, Buffer& b, size_t start, int saved_columns, int saved_anchor,
                   uint32_t flags);

// color.cc
void render_color(Handle* h, const ka_field_t* f, const char* content, size_t clen);

}  // namespace ka

#endif  // KA_HANDLE_H
