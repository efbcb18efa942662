// The writers: one table of operations per output style.  A handle points
// at its style's table (set_style); the emitter's shared logic (the field
// dispatch, the hierarchy, the message calls, the document's end) asks the
// table, never the style.  writer_text.cc, writer_html.cc, writer_xml.cc,
// writer_json.cc, writer_sdparams.cc and writer_encoder.cc each define one;
// writer_display.* holds what text and HTML share, writer_encoding.* what
// the encoding styles share, writer.cc the lookup and the escape tables.
#ifndef KA_WRITER_H
#define KA_WRITER_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <ka/ka.h>

#include "ka/buffer.h"

struct ka_handle_s;

namespace ka {

using Handle = ka_handle_s;
struct FieldPlan;

// A piece of text: a pointer (nullptr: none) and a length.
struct Text {
  const char* s;
  size_t n;
};

// The escape text of each ASCII character, in text and in an attribute
// value; nullptr where the character stands as it is.
struct EscapeTable {
  const char* text[128];
  const char* attr[128];
};

// The colour state of a handle: effect bits, foreground and background
// (indexes into kColors, color.h).
struct ColorState {
  uint8_t effects, fg, bg;
};

struct Writer {
  // What the shared logic needs to know of the style.
  bool is_display;     // text and HTML: columns, anchors, titles, colours
  bool encodes;        // XML, JSON, sdparams, encoder
  bool to_locale;      // output may be converted to the locale's codeset
  bool structured;     // a dropped addition spoils the output: the call fails
  bool flushes_lines;  // a line end flushes under KA_FLAG_FLUSH_LINE
  // Structured warnings carry their text, rendered as text, as a value.
  bool message_value;
  // nullptr: text is copied as it stands.
  const EscapeTable* escapes;
  // The attribute that units still pending for a value become; nullptr:
  // units are content.
  const char* units_attr;

  // The hierarchy.  open writes the start of a level, before its push (the
  // innermost frame is still the parent's): false when it could not be
  // written (nothing was), else *rc is the call's result.  close writes the end of
  // the innermost level at the given indent level, before its pop (popping:
  // the frame is popped; top_level: it is the outermost one): false when it
  // could not be written.  closed follows the pop.  nullptr: nothing.
  bool (*open)(Handle* h, const char* name, unsigned state, int* rc);
  bool (*close)(Handle* h, const char* name, unsigned state, int level, bool popping,
                bool top_level);
  int (*closed)(Handle* h, const char* name, unsigned state);

  // Fields.  value renders a value the hierarchy has placed (name may be
  // nullptr); its first branch is the style's common value, rendered
  // straight from the field's plan (h->field_plan) or conversion.
  int (*value)(Handle* h, const ka_field_t* f, const char* name, size_t nlen, uint32_t flags);
  void (*literal)(Handle* h, const char* s, size_t n);
  // A content role (D, E, L, N, P, W, the message role, and units without
  // a pending value); content is data when from_data is set.
  int (*content)(Handle* h, unsigned role, const char* cls, uint32_t flags, Text content,
                 Text format, bool from_data);
  int (*title)(Handle* h, const ka_field_t* f, Text content, uint32_t flags);
  // Starts a marked line (HTML's line div); nullptr: lines are not marked.
  void (*open_line)(Handle* h);
  void (*end_line)(Handle* h);
  // Writes the change from one colour state to the next; nullptr: none.
  void (*color)(Handle* h, ColorState cur, ColorState next);

  // The calls.  message shows the text of a message call (nullptr: not
  // shown); error reports fmt, which ends in a newline (nullptr: not shown);
  // attr takes an attribute of the next element (nullptr: ignored);
  // version the document's version (nullptr: ignored); finish ends the
  // document once its levels are closed and flush precedes a write-out
  // (nullptr: nothing to do).
  void (*message)(Handle* h, Buffer& text, bool needs_nl, const char* error_text);
  void (*error)(Handle* h, const char* fmt, va_list ap);
  int (*attr)(Handle* h, const char* name, Buffer& value);
  void (*version)(Handle* h, const char* version);
  void (*finish)(Handle* h);
  void (*flush)(Handle* h);
};

extern const Writer kTextWriter;      // writer_text.cc
extern const Writer kHtmlWriter;      // writer_html.cc
extern const Writer kXmlWriter;       // writer_xml.cc
extern const Writer kJsonWriter;      // writer_json.cc
extern const Writer kSdparamsWriter;  // writer_sdparams.cc
extern const Writer kEncoderWriter;   // writer_encoder.cc

// writer.cc
// The writer of a style; a style of no known value writes nothing.
const Writer* writer_for(ka_style_t style);
// Gives the handle a style and that style's writer.
void set_style(Handle* h, ka_style_t style);
// The text writer's colon and space after a field (a decoration, then
// padding), written at once.
void text_colon_space(Handle* h);
extern const EscapeTable kXmlEscapes;
extern const EscapeTable kJsonEscapes;
extern const EscapeTable kSdparamsEscapes;
// What a style that shows nothing does with a field: its arguments are
// read, nothing is written.
int unshown_value(Handle* h, const ka_field_t* f, const char* name, size_t nlen, uint32_t flags);
int unshown_content(Handle* h, unsigned role, const char* cls, uint32_t flags, Text content,
                    Text format, bool from_data);
int unshown_title(Handle* h, const ka_field_t* f, Text content, uint32_t flags);
void no_literal(Handle* h, const char* s, size_t n);
void no_line_end(Handle* h);

// Moves b[from..end) to position at, shifting b[at..from) behind it.
void move_tail(Buffer& b, size_t at, size_t from);

}  // namespace ka

#endif  // KA_WRITER_H
