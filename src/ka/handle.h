// The emitter handle (ka_handle_s, ka::Handle), its internal flags and the
// few accessors every unit uses.  What each unit offers the others is in
// that unit's own header.
#ifndef KA_HANDLE_H
#define KA_HANDLE_H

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
// Values take their general form even where the common one would do (the
// tests compare the two).
inline constexpr uint64_t kIflagGeneralValues = 1ULL << 9;

// Pending output beyond this is written at the end of an emit call.
inline constexpr size_t kWriteThreshold = 7680;
inline constexpr int kStackRoom = 128;

struct FieldPlan;  // plan.h
struct Memo;       // memo.cc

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
  // Formats parsed lately, by their text (memo.h); null until the first.
  ka::Memo* memo;
};

namespace ka {

using Handle = ka_handle_s;

// Counts columns written: the call's (KA_FLAG_COLUMNS) and the open anchor's.
inline void add_columns(Handle* h, int cols) {
  if (h->flags & KA_FLAG_COLUMNS) h->columns += cols;
  if (h->iflags & kIflagAnchor) h->anchor_columns += cols;
}
// The innermost frame, or null while there is no stack.
inline ka_frame_t* top_frame(Handle* h) { return h->stack ? &h->stack[h->depth] : nullptr; }
// Anything that runs the caller's code asks the codeset afresh after it.
inline void forget_codeset(Handle* h) {
  if (h->codeset > 1) h->codeset = 1;
}

}  // namespace ka

#endif  // KA_HANDLE_H
