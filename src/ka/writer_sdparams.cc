// The sdparams writer: values as name="value" pairs of a structured-data
// element; levels write nothing.
#include "ka/value.h"
#include "ka/writer_encoding.h"

namespace ka {
namespace {

// Quotes every value whatever its conversion, so no quoting decision is made as in JSON: a name
// mtu with format %d and 5 gives mtu="5" and a space.
int write_value(Handle* h, const EncodedValue& v, uint32_t flags) {
  Buffer& b = h->data;
  append_escaped_name(h, b, v.name, v.nlen);
  b.append("=\"");
  // With no encoding format the pair is still written, as name="", and 0 is returned.
  int rc = v.efmt ? format_value(h, nullptr, v.efmt, v.elen, flags) : 0;
  // Written even when rc is negative, so the quote is closed; the trailing space parts pairs
  // without tracking which came first.
  b.append("\" ");
  return rc;
}

}  // namespace

constexpr Writer kSdparamsWriter = {
    .is_display = false,
    .encodes = true,
    .to_locale = false,
    .structured = true,
    .flushes_lines = true,
    .message_value = false,
    .escapes = &kSdparamsEscapes,
    .units_attr = nullptr,
    .open = nullptr,
    .close = nullptr,
    .closed = nullptr,
    .value = encoded_value<write_value>,
    .literal = no_literal,
    .content = encoding_content,
    .title = unshown_title,
    .open_line = nullptr,
    .end_line = no_line_end,
    .color = nullptr,
    .message = nullptr,
    .error = nullptr,
    .attr = nullptr,
    .version = nullptr,
    .finish = nullptr,
    .flush = nullptr,
};

}  // namespace ka
