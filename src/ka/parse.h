// The descriptor parser (parse.cc): the fields of a format, roles and
// modifiers, and keyword look-up.
#ifndef KA_PARSE_H
#define KA_PARSE_H

#include <stdint.h>

#include <ka/ka.h>

#include "ka/handle.h"

namespace ka {

unsigned field_capacity(const char* fmt);
// Parses fmt into fields (capacity of them, the last one the terminator);
// the number of fields, or -1.  With grown, fields that do not fit move to
// an array allocated there (the caller frees it); without, they are cut.
// warned, when given, is set when the parse raised a warning and went on.
int parse_format(Handle* h, const char* fmt, ka_field_t* fields, unsigned capacity,
                 ka_field_t** grown = nullptr, bool* warned = nullptr);
// Roles and modifiers up to ':', '/', '}' or the end; sp is left there.
int parse_roles(Handle* h, const char*& sp, unsigned* type, uint32_t* flags, unsigned* number,
                const char* label);
// Keyword lookup by prefix, in table order; -1 when nothing matches.
int lookup_keyword(const char* const* table, int count, const char* word, size_t n);

}  // namespace ka

#endif  // KA_PARSE_H
