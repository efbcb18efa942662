// What the display writers (text and HTML) share: titles and anchors.
#ifndef KA_WRITER_DISPLAY_H
#define KA_WRITER_DISPLAY_H

#include "ka/handle.h"

namespace ka {

// A title's text: the content through the field's format (from the
// program's own format string) when that is one plain string conversion,
// or the format's rendering.
int title_text(Handle* h, const ka_field_t* f, Text content, uint32_t flags);

// Anchors: in the display styles the fields between a start and a stop
// anchor are padded to the anchor's width; the encoding styles ignore
// them, but read a width given as an argument all the same.
void start_anchor(Handle* h, const ka_field_t* f, Text content);
void stop_anchor(Handle* h, const ka_field_t* f, Text content);
void reset_anchor(Handle* h);

}  // namespace ka

#endif  // KA_WRITER_DISPLAY_H
