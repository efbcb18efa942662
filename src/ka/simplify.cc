// ka_simplify_format and ka_dump_fields: formats looked at, not rendered.
#include <errno.h>
#include <langinfo.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>
#include <wctype.h>

#include "ka/call.h"
#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/parse.h"

using namespace ka;

extern "C" {

// The format is parsed into fields and written back from them with only the type letter, number
// and content, so type 'k', number 3 and content "name" give {k3:name}. A null format, a failed
// parse or a failed allocation gives null; otherwise the returned string is the caller's to free.
KA_EXPORT char* ka_simplify_format(ka_handle_t* handle, const char* format, int with_numbers,
                                   ka_simplify_field_fn field_callback) {
  Handle* h = resolve(handle);
  CallScope call(h, CallKind::kQuery);
  if (!format) return nullptr;
  unsigned cap = field_capacity(format);
  ka_field_t local[32];
  ka_field_t* fields = local;
  if (cap > 32) {
    fields = static_cast<ka_field_t*>(allocate(nullptr, cap * sizeof(ka_field_t)));
    if (!fields) return nullptr;
  }
  char* result = nullptr;
  if (parse_format(h, format, fields, cap) >= 0) {
    if (with_numbers) {
      // Numbers already present are gathered before any is handed out, so that an earlier field
      // cannot take a later one's number. With numbers 0, 2, 0 bit 1 is set first, and the two
      // unnumbered fields become 1 and 3.
      uint64_t used = 0;
      int considered = 0;
      for (ka_field_t* f = fields; f->type && considered < 63; ++f) {
        if (f->type == KA_FIELD_TEXT || f->type == KA_FIELD_NEWLINE || f->type == KA_FIELD_BRACES ||
            f->type == 'G')
          continue;
        ++considered;
        // The bound keeps the shift inside the 64-bit mask; a larger number stays in its field but
        // reserves nothing.
        if (f->number && f->number <= 64) used |= 1ULL << (f->number - 1);
      }
      considered = 0;
      // This pass covers the same 63 fields at most, each holding at most one bit, so a free bit
      // is left for every field that needs one.
      for (ka_field_t* f = fields; f->type && considered < 63; ++f) {
        if (f->type == KA_FIELD_TEXT || f->type == KA_FIELD_NEWLINE || f->type == KA_FIELD_BRACES ||
            f->type == 'G')
          continue;
        ++considered;
        if (f->number) continue;
        unsigned k = 0;
        while (k < 64 && (used & (1ULL << k))) ++k;
        if (k < 64) {
          used |= 1ULL << k;
          f->number = k + 1;
        }
      }
    }
    Buffer out{};
    for (ka_field_t* f = fields; f->type; ++f) {
      switch (f->type) {
        case 'G':
          break;
        case KA_FIELD_NEWLINE:
          out.append_char('\n');
          break;
        case KA_FIELD_TEXT:
          out.append(f->content, f->content_length);
          break;
        case KA_FIELD_BRACES:
          out.append_char('{');
          // The field's first and last bytes give way to the braces written here; the test keeps
          // the length from dropping below zero.
          out.append(f->start + 1, f->length > 2 ? f->length - 2 : 0);
          out.append_char('}');
          break;
        default: {
          // The callback runs during the walk, before the output is known to be whole, so it may
          // have been called even when the result is null.
          if ((f->flags & KA_FF_GT_FIELD) && f->content && f->type != 'V' && field_callback) {
            field_callback(f->content, static_cast<int>(f->content_length),
                           (f->flags & KA_FF_GT_PLURAL) ? 1 : 0);
          }
          out.append_char('{');
          if (f->type != 'V') out.append_char(static_cast<char>(f->type));
          if (f->number) {
            char num[16];
            int k = snprintf(num, sizeof num, "%u", f->number);
            out.append(num, static_cast<size_t>(k));
          }
          out.append_char(':');
          if (f->content) out.append(f->content, f->content_length);
          out.append_char('}');
          break;
        }
      }
    }
    // A dropped addition would leave a cut format passed off as whole.
    if (out.has_room(0) && !call.failed()) {
      *out.cur = '\0';
      result = out.base;
    } else {
      out.release();
    }
  }
  if (fields != local) ka_free(fields);
  return result;
}

// Prints one line a field to stdout, up to the entry whose type is zero, so the array must end
// with one. Parts are printed by length, and a null part shows as empty brackets.
KA_EXPORT void ka_dump_fields(const ka_field_t* fields) {
  if (!fields) return;
  for (unsigned long i = 0; fields[i].type; ++i) {
    const ka_field_t* f = &fields[i];
    // A type outside printable ASCII shows as a space; its numeric value follows the slash either
    // way.
    int c = f->type < 0x7f && f->type >= 0x20 ? static_cast<int>(f->type) : ' ';
    printf("%lu(%u): %lx [%c/%u] [%.*s] [%.*s] [%.*s]\n", i, f->number,
           static_cast<unsigned long>(f->flags), c, f->type,
           static_cast<int>(f->content ? f->content_length : 0), f->content ? f->content : "",
           static_cast<int>(f->format ? f->format_length : 0), f->format ? f->format : "",
           static_cast<int>(f->encoding ? f->encoding_length : 0), f->encoding ? f->encoding : "");
  }
}

}  // extern "C"
