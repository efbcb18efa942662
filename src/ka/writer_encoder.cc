// The encoder writer: levels, values, attributes, the version and the
// document's end become calls of the handle's encoder.
#include <string.h>

#include "ka/fields.h"
#include "ka/handle_calls.h"
#include "ka/value.h"
#include "ka/writer_encoding.h"

namespace ka {
namespace {

// Builds the name and the value as two C strings at the end of the data buffer, passes both to the
// encoder and takes them back. For "mtu" with "%d" and 1500, "mtu" starts at start and "1500" at
// start + 4, past the name's NUL.
int write_value(Handle* h, const EncodedValue& v, uint32_t flags) {
  const ka_field_t* f = v.f;
  // The conversion's last letter decides: "%d" ends in a listed one and goes out as KA_OP_CONTENT,
  // "%s" does not and goes out as KA_OP_STRING.
  const Quoting q =
      decide_quoting(flags, flags & kFieldLiteral, f->format, f->format_length,
                     [](char c) { return strchr("diouxXDOUeEfFgGaAcCp", c) != nullptr; });
  const bool quoted = q.quoted, bare_true = q.bare_true;
  Buffer& b = h->data;
  // Kept as an offset, as is vstart: an append may move the buffer, so pointers are formed only
  // once both strings are complete.
  size_t start = b.len();
  // The appends' own results are not looked at; a change in this count reveals that one failed.
  unsigned fails = alloc_failures();
  b.append(v.name, v.nlen);
  b.append_char('\0');
  size_t vstart = b.len();
  int rc = 0;
  if (bare_true)
    b.append("true");
  else if (v.efmt)
    rc = format_value(h, nullptr, v.efmt, v.elen, flags);
  b.append_char('\0');
  if (alloc_failures() != fails) rc = -1;  // a cut name or value is never sent
  if (rc == 0 && b.base) {
    rc = call_encoder(h, quoted ? KA_OP_STRING : KA_OP_CONTENT, b.base + start, b.base + vstart);
  }
  // Runs on failure too, so the strings last only for the encoder's call.
  b.truncate(start);
  // A positive encoder result becomes 0; a negative one is passed on.
  return rc < 0 ? rc : 0;
}

// A state other than the three tested counts as a leaf list, as in closed_level.
bool open_level(Handle* h, const char* name, unsigned state, int* rc) {
  unsigned op = state == KA_STATE_OPEN_CONTAINER  ? KA_OP_OPEN_CONTAINER
                : state == KA_STATE_OPEN_LIST     ? KA_OP_OPEN_LIST
                : state == KA_STATE_OPEN_INSTANCE ? KA_OP_OPEN_INSTANCE
                                                  : KA_OP_OPEN_LEAF_LIST;
  *rc = call_encoder(h, op, name, nullptr);
  // True even when the encoder fails: its result travels in *rc alone.
  return true;
}

int closed_level(Handle* h, const char* name, unsigned state) {
  unsigned op = state == KA_STATE_OPEN_CONTAINER  ? KA_OP_CLOSE_CONTAINER
                : state == KA_STATE_OPEN_LIST     ? KA_OP_CLOSE_LIST
                : state == KA_STATE_OPEN_INSTANCE ? KA_OP_CLOSE_INSTANCE
                                                  : KA_OP_CLOSE_LEAF_LIST;
  return call_encoder(h, op, name, nullptr);
}

// The value arrives already rendered by attr_value, in the handle's work buffer.
int take_attr(Handle* h, const char* name, Buffer& value) {
  return call_encoder(h, KA_OP_ATTR, name, value.c_str());
}

void set_version(Handle* h, const char* version) {
  call_encoder(h, KA_OP_VERSION, nullptr, version);
}

void finish(Handle* h) { call_encoder(h, KA_OP_FINISH, nullptr, nullptr); }

void flush(Handle* h) { call_encoder(h, KA_OP_FLUSH, nullptr, nullptr); }

}  // namespace

constexpr Writer kEncoderWriter = {
    .is_display = false,
    .encodes = true,
    .to_locale = false,
    .structured = true,
    // A line end never flushes: the encoder is told of flushes alone.
    .flushes_lines = false,
    .message_value = false,
    .escapes = nullptr,
    .units_attr = nullptr,
    .open = open_level,
    .close = nullptr,
    .closed = closed_level,
    .value = encoded_value<write_value>,
    .literal = no_literal,
    .content = encoding_content,
    .title = unshown_title,
    .open_line = nullptr,
    .end_line = no_line_end,
    .color = nullptr,
    .message = nullptr,
    .error = nullptr,
    .attr = take_attr,
    .version = set_version,
    .finish = finish,
    .flush = flush,
};

}  // namespace ka
