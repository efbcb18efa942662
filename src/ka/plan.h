// Plans of retained fields (plan.cc): what a retained field keeps beside
// its record, and which fields the writers render straight from their one
// conversion (the common value).
#ifndef KA_PLAN_H
#define KA_PLAN_H

#include <stddef.h>
#include <stdint.h>

#include <ka/ka.h>

#include "ka/compile.h"
#include "ka/fields.h"

namespace ka {

// A field format as a retained field keeps it: the text, its programs
// (kept apart from the plans, which the dispatch loop walks: one after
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
  // A plain name in name_block whose every byte is printable ASCII (one
  // column each): the text style shows it as it stands, unchecked.
  bool name_ascii;
  // plainly_encodable, with one common conversion as its encoding: XML
  // and JSON render it straight from this plan (the common value).
  bool encodes_plainly;
  // shows_plainly: the text style renders it straight from this plan.
  bool shows_plainly;
  // A value shown as shows_plainly allows but whose format is one double
  // conversion its renderer writes directly (kept in value.conv): the text
  // style renders that conversion without reading its format again.
  bool shows_double;
};

// Fills the plan of a parsed field, its formats compiled into programs
// (field_programs of them; nullptr: not kept, compiled per use).
void plan_field(const ka_field_t* f, FieldPlan* plan, Program* programs);
unsigned field_programs(const ka_field_t* f);
// Whether s holds nothing that any style escapes.
bool plain_text(const char* s, size_t n);
// A value whose modifiers change nothing in XML or JSON but the
// hierarchy's, named by a plain name: rendered there as the common element
// or member when it is encoded with one conversion.
inline bool plainly_encodable(const ka_field_t* f, bool name_plain) {
  // Modifiers that only the display styles act on, the quoting ones, and
  // a key's (the hierarchy's, and XML's key attribute, which its writer
  // asks for).
  constexpr uint32_t kDisplayModifiers = KA_FF_COLON | KA_FF_COMMA | KA_FF_WS | KA_FF_QUOTE |
                                         KA_FF_NOQUOTE | KA_FF_ENCODE_ONLY | KA_FF_HUMANIZE |
                                         KA_FF_HN_SPACE | KA_FF_HN_DECIMAL | KA_FF_HN_1000;
  return f->type == 'V' && name_plain && f->content_length &&
         !(f->flags & ~(kDisplayModifiers | KA_FF_KEY | kFieldPlainName));
}
// That conversion, when the value's encoding format (given, or derived from
// its format as a room-byte buffer would hold it) is one conversion and
// nothing else; c's text is read in place, from the field's formats.
// The second argument is not written.
bool encoding_conversion(const ka_field_t* f, char* derived, size_t room, Conversion* c);
// A field the text style renders as it stands: literal ASCII text, or a
// named value whose format is one common conversion (returned in c) and
// whose modifiers, if any, are a colon or a space after it.
bool shows_plainly(const ka_field_t* f, Conversion* c);
// The encoding format of a value: given, or the format without a leading
// width (derived into the buffer of 256 bytes when it needs one).
void encoding_format(const ka_field_t* f, char* derived, size_t room, const char** efmt,
                     size_t* elen);

}  // namespace ka

#endif  // KA_PLAN_H
