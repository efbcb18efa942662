// The writer of each style, the escape tables the styles share, and the
// writer of a style of no known value, which reads its arguments and
// writes nothing.
#include "ka/writer.h"

#include <algorithm>

#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/value.h"

namespace ka {
namespace {

// The table index of an ASCII character.
constexpr unsigned at(char c) { return static_cast<unsigned char>(c); }

// Entries start as nullptr, so a character not named here is copied unchanged.
constexpr EscapeTable make_xml_escapes() {
  EscapeTable t{};
  // XML has no form for the C0 controls but tab, newline and carriage
  // return, not even a character reference: they become U+FFFD.
  for (unsigned c = 0; c < 0x20; ++c) {
    if (c != '\t' && c != '\n' && c != '\r') t.text[c] = kReplacementChar;
  }
  t.text[at('<')] = "&lt;";
  t.text[at('>')] = "&gt;";
  t.text[at('&')] = "&amp;";
  // The copy must precede the quote's entry: a double quote is escaped in attribute values but
  // stands as it is in text.
  for (unsigned c = 0; c < 128; ++c) t.attr[c] = t.text[c];
  t.attr[at('"')] = "&quot;";
  return t;
}

constexpr EscapeTable make_json_escapes() {
  EscapeTable t{};
  for (unsigned c = 0; c < 0x20; ++c) t.text[c] = kJsonControl[c];
  t.text[at('\\')] = "\\\\";
  t.text[at('"')] = "\\\"";
  for (unsigned c = 0; c < 128; ++c) t.attr[c] = t.text[c];
  return t;
}

// Control characters keep nullptr here, unlike in the XML and JSON tables, and so pass through
// unchanged.
constexpr EscapeTable make_sdparams_escapes() {
  EscapeTable t{};
  t.text[at('\\')] = "\\\\";
  t.text[at('"')] = "\\\"";
  t.text[at(']')] = "\\]";
  for (unsigned c = 0; c < 128; ++c) t.attr[c] = t.text[c];
  return t;
}

// With is_display and encodes both false, display-only and encode-only fields render nothing under
// this writer either.
constexpr Writer kUnknownWriter = {
    .is_display = false,
    .encodes = false,
    .to_locale = false,
    .structured = true,
    .flushes_lines = true,
    .message_value = false,
    .escapes = nullptr,
    .units_attr = nullptr,
    .open = nullptr,
    .close = nullptr,
    .closed = nullptr,
    .value = unshown_value,
    .literal = no_literal,
    .content = unshown_content,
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

// Indexed by the style's value.
constexpr const Writer* kWriters[] = {
    &kTextWriter, &kXmlWriter, &kJsonWriter, &kHtmlWriter, &kSdparamsWriter, &kEncoderWriter,
};
// kWriters is indexed by these values, so renumbering a style means reordering the array with it.
static_assert(KA_STYLE_TEXT == 0 && KA_STYLE_XML == 1 && KA_STYLE_JSON == 2 && KA_STYLE_HTML == 3 &&
              KA_STYLE_SDPARAMS == 4 && KA_STYLE_ENCODER == 5);

}  // namespace

constexpr EscapeTable kXmlEscapes = make_xml_escapes();
constexpr EscapeTable kJsonEscapes = make_json_escapes();
constexpr EscapeTable kSdparamsEscapes = make_sdparams_escapes();

// The comparison is made as size_t, so a negative value turns huge and also gets kUnknownWriter.
const Writer* writer_for(ka_style_t style) {
  return style < sizeof kWriters / sizeof kWriters[0] ? kWriters[style] : &kUnknownWriter;
}

// KA_FF_NO_OUTPUT still walks the format, which keeps the argument list in step for the next
// field; a fatal format error still returns -1.
int unshown_value(Handle* h, const ka_field_t* f, const char*, size_t, uint32_t flags) {
  return f->format ? format_value(h, nullptr, f->format, f->format_length, flags | KA_FF_NO_OUTPUT)
                   : 0;
}

// The format takes arguments only when no content was given, so with content present nothing is
// read.
int unshown_content(Handle* h, unsigned, const char*, uint32_t flags, Text content, Text format,
                    bool) {
  if (!content.s && format.s)
    return format_value(h, nullptr, format.s, format.n, flags | KA_FF_NO_OUTPUT);
  return 0;
}

// A title with neither content nor format counts as "%s" and consumes one string argument, where
// unshown_value would consume none.
int unshown_title(Handle* h, const ka_field_t* f, Text content, uint32_t flags) {
  if (content.s) return 0;
  Text fmt{f->format, f->format_length};
  if (!fmt.s) fmt = {"%s", 2};
  return format_value(h, nullptr, fmt.s, fmt.n, flags | KA_FF_NO_OUTPUT);
}

void no_literal(Handle*, const char*, size_t) {}
void no_line_end(Handle*) {}

// Needs at <= from <= b.len(); the length stays the same. With "abcdeXY", at 2 and from 5, the
// result is "abXYcde".
void move_tail(Buffer& b, size_t at, size_t from) {
  std::rotate(b.base + at, b.base + from, b.cur);
}

// Both fields change together, since shared code acts on h->writer alone.
void set_style(Handle* h, ka_style_t style) {
  h->style = style;
  h->writer = writer_for(style);
}

}  // namespace ka
