// The descriptor parser: roles, modifiers and keywords, and the fields of
// an emitter format.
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

#include <array>

#include "ka/parse.h"
#include "ka/descriptor_scan.h"
#include "ka/fields.h"
#include "ka/format_parts.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/scan.h"
#include "ka/text.h"

namespace ka {

// Splits an emitter format into an array of ka_field_t: newlines, plain text, "{{...}}" groups and
// "{roles:content/format/encoding}" descriptors. parse_format walks the text once, and read_roles
// decodes the part before the colon with a byte table for letters and two keyword tables for words
// after a comma. The fields point into the format's text and copy nothing, so that text must
// outlive them. Errors are told to the handle and end the parse with -1, while an ignored keyword
// or modifier only sets the warned flag, which keeps memo_emit from storing the parse.
struct Keyword {
  const char* name;
  unsigned role;      // 0 for a modifier
  uint32_t modifier;  // 0 for a role
};

// Searched before the modifiers, and a word may be cut short, so the first entry it begins
// decides: ",col" is the role "color", and only the full ",colon" reaches the modifier of that
// name.
constexpr Keyword kRoleKeywords[] = {
    {"color", 'C', 0}, {"decoration", 'D', 0}, {"error", 'E', 0},        {"label", 'L', 0},
    {"note", 'N', 0},  {"padding", 'P', 0},    {"title", 'T', 0},        {"units", 'U', 0},
    {"value", 'V', 0}, {"warning", 'W', 0},    {"start-anchor", '[', 0}, {"stop-anchor", ']', 0},
};

// Some modifiers have two spellings. "hn" must stand before the "hn-" words, or it would match one
// of those as an abbreviation. The three "hn-" modifiers have no single letter.
constexpr Keyword kModifierKeywords[] = {
    {"colon", 0, KA_FF_COLON},
    {"comma", 0, KA_FF_COMMA},
    {"white", 0, KA_FF_WS},
    {"encoding", 0, KA_FF_ENCODE_ONLY},
    {"quotes", 0, KA_FF_QUOTE},
    {"quote", 0, KA_FF_QUOTE},
    {"no-quotes", 0, KA_FF_NOQUOTE},
    {"no-quote", 0, KA_FF_NOQUOTE},
    {"display", 0, KA_FF_DISPLAY_ONLY},
    {"key", 0, KA_FF_KEY},
    {"trim", 0, KA_FF_TRIM_WS},
    {"leaf-list", 0, KA_FF_LEAF_LIST},
    {"list", 0, KA_FF_LEAF_LIST},
    {"humanize", 0, KA_FF_HUMANIZE},
    {"hn", 0, KA_FF_HUMANIZE},
    {"hn-space", 0, KA_FF_HN_SPACE},
    {"hn-decimal", 0, KA_FF_HN_DECIMAL},
    {"hn-1000", 0, KA_FF_HN_1000},
    {"gettext", 0, KA_FF_GT_FIELD},
    {"plural", 0, KA_FF_GT_PLURAL},
    {"argument", 0, KA_FF_ARGUMENT},
};

// What each byte of a descriptor's roles and modifiers is: a role letter,
// a modifier letter, a digit, or a byte of its own (kOther: unknown).
enum DescriptorClass : uint8_t { kOther, kRole, kModifier, kDigit, kEnd, kBackslash, kComma };

// The bit is set for modifier letters and stays 0 for the other classes.
struct DescriptorByte {
  DescriptorClass cls;
  uint32_t bit;  // kModifier
};

struct ModifierLetter {
  char letter;
  uint32_t bit;
};

constexpr ModifierLetter kModifierLetters[] = {
    {'c', KA_FF_COLON},    {'w', KA_FF_WS},       {'e', KA_FF_ENCODE_ONLY},
    {'q', KA_FF_QUOTE},    {'n', KA_FF_NOQUOTE},  {'d', KA_FF_DISPLAY_ONLY},
    {'k', KA_FF_KEY},      {'t', KA_FF_TRIM_WS},  {'l', KA_FF_LEAF_LIST},
    {'h', KA_FF_HUMANIZE}, {'g', KA_FF_GT_FIELD}, {'p', KA_FF_GT_PLURAL},
    {'a', KA_FF_ARGUMENT},
};

// Built at compile time so that each byte costs one look-up. Bytes not named here keep the zero
// class, kOther, which must therefore stay the first enumerator; a space among the letters is thus
// an unknown modifier.
constexpr std::array<DescriptorByte, 256> kDescriptorBytes = [] {
  std::array<DescriptorByte, 256> t{};
  for (const char* r = "CDEGLNPTUVW[]"; *r; ++r) t[static_cast<unsigned char>(*r)].cls = kRole;
  for (const ModifierLetter& m : kModifierLetters)
    t[static_cast<unsigned char>(m.letter)] = {kModifier, m.bit};
  for (int c = '0'; c <= '9'; ++c) t[c].cls = kDigit;
  t[0].cls = t[':'].cls = t['/'].cls = t['}'].cls = kEnd;
  t['\\'].cls = kBackslash;
  t[','].cls = kComma;
  return t;
}();

// Gathers the names into a plain array, because lookup_keyword knows nothing of Keyword; the index
// it returns is valid for the table too.
template <size_t N>
const Keyword* find_keyword(const Keyword (&table)[N], const char* word, size_t n) {
  const char* names[N];
  for (size_t i = 0; i < N; ++i) names[i] = table[i].name;
  int i = lookup_keyword(names, static_cast<int>(N), word, n);
  return i < 0 ? nullptr : &table[i];
}

// The word need not be NUL-terminated. Spaces around it are dropped, and it matches the first name
// it begins, so the table's order settles ambiguous abbreviations. A word longer than a name
// cannot match it.
int lookup_keyword(const char* const* table, int count, const char* word, size_t n) {
  while (n && *word == ' ') ++word, --n;
  while (n && word[n - 1] == ' ') --n;
  // An empty word would compare equal to the first name, so it is turned away here.
  if (!n) return -1;
  for (int i = 0; i < count; ++i) {
    if (strncmp(table[i], word, n) == 0) return i;
  }
  return -1;
}

// An upper bound, not a count. Each '{' or newline can begin one field and be followed by one run
// of text; the 1 inside the parentheses covers text at the start, and the last 1 the closing zero
// field. "a{:b}\n" gives 7, though it needs 4.
unsigned field_capacity(const char* fmt) {
  size_t n = strlen(fmt);
  unsigned count = 0;
  for (size_t i = 0; i < n; ++i) count += (fmt[i] == '{') | (fmt[i] == '\n');
  return 2 * (1 + count) + 1;
}

namespace {

// parse_roles, inlined where each field's descriptor is read.
__attribute__((always_inline)) inline int read_roles(Handle* h, const char*& sp,
                                                     unsigned* type_out, uint32_t* flags_out,
                                                     unsigned* number_out, const char* label,
                                                     bool* warned) {
  // On success sp rests on the byte that ended the roles, which the caller checks for ':'. "{Lwc:"
  // gives the type 'L' with the KA_FF_WS and KA_FF_COLON flags. The outputs are written only on
  // success.
  unsigned type = 0;
  uint32_t flags = 0;
  unsigned number = 0;
  for (;; ++sp) {
    char c = *sp;
    const DescriptorByte& d = kDescriptorBytes[static_cast<unsigned char>(c)];
    switch (d.cls) {
      case kEnd:
        goto done;
      case kDigit:
        // The number is held in 8 bits, and 0 means that none was given.
        number = static_cast<uint8_t>(number * 10 + static_cast<unsigned>(c - '0'));
        continue;  // (neither the role nor the modifiers change)
      case kModifier:
        flags |= d.bit;
        break;
      case kRole:
        if (type) {
          failure(h, "field descriptor uses multiple types: '%s'", printable(label).text);
          return -1;
        }
        type = static_cast<unsigned char>(c);
        break;
      // A backslash and the byte after it are both passed over without effect.
      case kBackslash:
        if (!sp[1]) {
          failure(h, "backslash at the end of string");
          return -1;
        }
        ++sp;
        continue;
      case kComma: {
        const char* kw = sp + 1;
        const char* ke = kw;
        while (*ke && *ke != ':' && *ke != '/' && *ke != '}' && *ke != ',') ++ke;
        size_t kn = static_cast<size_t>(ke - kw);
        // Left one byte short because the loop's own step moves on to the byte that ended the
        // word: another comma starts the next keyword, and anything else ends the roles. For an
        // empty word this is the comma itself, so the loop still advances.
        sp = ke - 1;
        if (!kn) continue;
        if (const Keyword* k = find_keyword(kRoleKeywords, kw, kn)) {
          // A role keyword replaces a role letter read earlier, without the multiple-types
          // failure: "{V,title:x}" is a title.
          type = k->role;
        } else if (const Keyword* m = find_keyword(kModifierKeywords, kw, kn)) {
          flags |= m->modifier;
        } else {
          failure(h, "unknown keyword ignored: '%.*s'", static_cast<int>(kn), kw);
          if (warned) *warned = true;
        }
        continue;  // (a keyword is not checked against the colon)
      }
      default:
        failure(h, "field descriptor uses unknown modifier: '%s'", printable(label).text);
        return -1;
    }
    // Only a new role or modifier can bring the two together.
    if ((type == 'N' || type == 'U') && (flags & KA_FF_COLON)) {
      failure(h, "colon modifier on 'N' or 'U' field ignored: '%s'", printable(label).text);
      flags &= ~KA_FF_COLON;
      if (warned) *warned = true;
    }
  }
done:
  *type_out = type;
  *flags_out = flags;
  *number_out = number;
  return 0;
}

}  // namespace

int parse_roles(Handle* h, const char*& sp, unsigned* type_out, uint32_t* flags_out,
                unsigned* number_out, const char* label) {
  return read_roles(h, sp, type_out, flags_out, number_out, label, nullptr);
}

// Returns the number of fields, not counting the zero field after them, or -1. A larger array left
// in *grown belongs to the caller even when the parse fails; memo_emit frees it then. Capacity
// must be at least 1.
int parse_format(Handle* h, const char* fmt, ka_field_t* fields, unsigned capacity,
                 ka_field_t** grown, bool* warned) {
  unsigned n = 0;
  bool numbered = false;
  const char* cp = fmt;
  for (; *cp; ++n) {
    // One slot is kept free for the closing zero field. With no grown pointer the parse stops here
    // and returns the fields that fitted.
    if (n + 1 >= capacity) {
      if (!grown) break;
      // Out of room: the fields move to a larger array on the heap.
      unsigned more = capacity * 2;
      auto* p = static_cast<ka_field_t*>(
          allocate(*grown, static_cast<size_t>(more) * sizeof(ka_field_t)));
      if (!p) return -1;
      // Only the first move copies by hand, since the caller's array cannot be reallocated; later
      // moves pass *grown back to allocate.
      if (!*grown) memcpy(p, fields, n * sizeof(ka_field_t));
      *grown = fields = p;
      capacity = more;
    }
    ka_field_t* f = &fields[n];
    memset(f, 0, sizeof *f);
    f->start = cp;
    if (*cp == '\n') {
      f->type = KA_FIELD_NEWLINE;
      f->length = 1;
      f->next = cp + 1;
      cp = f->next;
      continue;
    }
    if (*cp != '{') {
      // One byte between fields (a space, a comma) is told at once; a
      // longer run goes to the scanners.
      const char* e = cp + 1;
      unsigned char next = static_cast<unsigned char>(*e);
      // The next byte ends the run, so the text is exactly this one character and the scanners
      // need not be started.
      if (static_cast<unsigned char>(*cp) < 0x80 && (next == '{' || next == '\n' || !next)) {
        f->flags = kFieldAscii;
      } else {
        // The ASCII scanner also stops at a byte of 0x80 or more. The second scanner then carries
        // on from there, and the field goes without kFieldAscii.
        e = AsciiTextStops::scan(cp);
        if (static_cast<unsigned char>(*e) >= 0x80)
          e = TextStops::scan(e);
        else
          f->flags = kFieldAscii;
      }
      f->type = KA_FIELD_TEXT;
      f->content = cp;
      f->content_length = f->length = static_cast<unsigned>(e - cp);
      f->next = e;
      cp = e;
      continue;
    }
    if (cp[1] == '{') {
      const char* close = strstr(cp + 2, "}}");
      if (!close) {
        failure(h, "missing closing '}}': '%s'", printable(fmt).text);
        return -1;
      }
      f->type = KA_FIELD_BRACES;
      // The field covers one brace on each side: for "{{ab}}" it starts at the second '{' and has
      // length 4, "{ab}". The first "}}" found closes the group.
      f->start = cp + 1;
      f->length = static_cast<unsigned>(close - f->start + 1);
      f->next = close + 2;
      cp = f->next;
      continue;
    }
    // A field descriptor.
    const char* sp = cp + 1;
    unsigned type = 0;
    uint32_t flags = 0;
    unsigned number = 0;
    if (*sp != ':') {
      // (sp itself stays a register for the scans below)
      const char* rp = sp;
      if (read_roles(h, rp, &type, &flags, &number, fmt, warned) < 0) return -1;
      sp = rp;
    }
    if (!type) type = 'V';
    // The roles can also end at '/', '}' or the end of the text, so the colon has to be checked
    // for.
    if (*sp != ':') {
      failure(h, "missing content (':'): '%s'", printable(fmt).text);
      return -1;
    }
    // Content, then "/" format, then "/" encoding, in one walk over the
    // bytes that end a part or keep the content from being plain.  A
    // backslash protects the next character of the first two parts.
    const char* content = ++sp;
    const char* format = nullptr;
    const char* encoding = nullptr;
    size_t content_len, format_len = 0, encoding_len = 0;
    // One walker serves all three parts, each going on where the last one stopped.
    // "{:size/%5d/%d}" gives content "size", format "%5d" and encoding "%d".
    StopWalker<DescriptorStops> walk(content);
    bool plain = true;
    const char* skip_to = nullptr;  // stops before it are protected or done
    // The end of the content or the format: the next '/', '}' or NUL that
    // no backslash protects; nullptr for a backslash at the very end.
    auto part_end = [&](bool in_content) -> const char* {
      for (;;) {
        const char* q = walk.next();
        if (q < skip_to) continue;
        char c = *q;
        if (c == '/' || c == '}' || c == '\0') return q;
        // A stop that does not end the part means the content holds a byte needing attention, so
        // it cannot be flagged kFieldPlainName.
        if (in_content) plain = false;
        if (c == '\\') {
          if (!q[1]) return nullptr;
          // Moves the limit past the protected byte, so a stop reported there is skipped: in
          // "a\/b" the slash does not end the content.
          skip_to = q + 2;
        }
      }
    };
    if (!(sp = part_end(true))) {
      failure(h, "backslash at the end of string");
      return -1;
    }
    content_len = static_cast<size_t>(sp - content);
    if (plain && content_len) flags |= kFieldPlainName;
    if (*sp == '/') {
      format = sp + 1;
      if (!(sp = part_end(false))) {
        failure(h, "backslash at the end of string");
        return -1;
      }
      format_len = static_cast<size_t>(sp - format);
      if (*sp == '/') {
        encoding = sp + 1;
        // In the encoding neither a backslash nor a further '/' has a meaning; only '}' or the end
        // of the text stops it.
        do {
          sp = walk.next();
        } while (*sp != '}' && *sp != '\0');
        encoding_len = static_cast<size_t>(sp - encoding);
      }
    }
    if (*sp != '}') {
      failure(h, "missing closing '}': %s", printable(fmt).text);
      return -1;
    }
    f->type = type;
    f->flags = flags;
    f->number = number;
    if (number) numbered = true;
    if (content_len) {
      f->content = content;
      f->content_length = static_cast<unsigned>(content_len);
    }
    if (format) {
      f->format = format;
      f->format_length = static_cast<unsigned>(format_len);
    }
    if (encoding) {
      f->encoding = encoding;
      f->encoding_length = static_cast<unsigned>(encoding_len);
    }
    bool no_default = type == 'C' || type == 'G' || type == '[' || type == ']';
    // "{:x}" gets "%s", but "{:x/}" keeps its empty format, because that pointer is set although
    // the length is 0. Without content, the default applies only to a field whose text comes from
    // an argument.
    if (!f->format && !no_default && (f->content || (flags & KA_FF_ARGUMENT))) {
      f->format = "%s";
      f->format_length = 2;
    }
    f->next = sp + 1;
    f->length = static_cast<unsigned>(f->next - f->start);
    cp = f->next;
  }
  // The zero type marks the end for code that walks the fields without a count.
  memset(&fields[n], 0, sizeof fields[n]);
  // One explicit number makes numbering apply to the whole format: fields without one, text
  // included, take their position. "{2:a}{1:b}" is accepted, while "{:a}{1:b}" fails because the
  // first field has already taken 1.
  if (numbered) {
    uint64_t seen = 0;
    for (unsigned i = 0; i < n; ++i) {
      ka_field_t* f = &fields[i];
      if (!f->number) f->number = i + 1;
      if (f->number > n) {
        failure(h, "field number exceeds number of fields: '%s'", fmt);
        return -1;
      }
      // The set of numbers seen is a 64-bit mask, so reuse is checked for 1 to 64 and the shift
      // stays within 63.
      if (f->number <= 64) {
        uint64_t bit = 1ULL << (f->number - 1);
        if (seen & bit) {
          failure(h, "field number %u reused: '%s'", f->number, fmt);
          return -1;
        }
        seen |= bit;
      }
    }
  }
  return static_cast<int>(n);
}

}  // namespace ka
