// The format parser against the one it replaced (kept here as the
// reference: every literal run read by the scanners): the same result and
// the same field records, pointer for pointer, for the golden inputs'
// formats, the emitter fuzz corpus's formats, a table of edge cases and
// random formats, each at every alignment of its start.
#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ka/descriptor_scan.h"
#include "ka/fields.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/parse.h"
#include "ka/scan.h"
#include "ka_fixture.h"

namespace {

using ka::Handle;

// The parser as it was.
int reference_parse(Handle* h, const char* fmt, ka_field_t* fields, unsigned capacity) {
  using namespace ka;
  // The capacity must be at least 1, because the record after the last field is cleared as a
  // terminator. On success the return value is the number of fields before that terminator, and on
  // a malformed format it is -1.
  unsigned n = 0;
  bool numbered = false;
  const char* cp = fmt;
  for (; *cp; ++n) {
    // One slot is kept back for the terminator: a capacity of 3 takes two fields and leaves
    // fields[2] for the cleared record.
    if (n + 1 >= capacity) break;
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
      // The first scan also stops at a byte of 0x80 or above. In that case the second scan carries
      // on from there and the run goes without kFieldAscii, as for "caf\xc3\xa9".
      const char* e = AsciiTextStops::scan(cp);
      if (static_cast<unsigned char>(*e) >= 0x80)
        e = TextStops::scan(e);
      else
        f->flags = kFieldAscii;
      f->type = KA_FIELD_TEXT;
      f->content = cp;
      f->content_length = f->length = static_cast<unsigned>(e - cp);
      f->next = e;
      cp = e;
      continue;
    }
    // The record covers one brace of each pair. For "{{a}}" the start is offset 1, the closing
    // pair is at 3, the length is 3 ("{a}") and the next field begins at 5.
    if (cp[1] == '{') {
      const char* close = strstr(cp + 2, "}}");
      if (!close) return -1;
      f->type = KA_FIELD_BRACES;
      f->start = cp + 1;
      f->length = static_cast<unsigned>(close - f->start + 1);
      f->next = close + 2;
      cp = f->next;
      continue;
    }
    const char* sp = cp + 1;
    unsigned type = 0;
    uint32_t flags = 0;
    unsigned number = 0;
    if (*sp != ':') {
      const char* rp = sp;
      // This is the library's own reader, so a change in how roles are read changes the reference
      // as well. Such a change has to be caught by the roles tests, not here.
      if (parse_roles(h, rp, &type, &flags, &number, fmt) < 0) return -1;
      sp = rp;
    }
    if (!type) type = 'V';
    // After the roles only a colon may follow, so "{}" and a descriptor cut short in its roles are
    // both rejected.
    if (*sp != ':') return -1;
    const char* content = ++sp;
    const char* format = nullptr;
    const char* encoding = nullptr;
    size_t content_len, format_len = 0, encoding_len = 0;
    StopWalker<DescriptorStops> walk(content);
    bool plain = true;
    const char* skip_to = nullptr;
    // Returns the end of the current part, or null when a backslash is the last byte. The walker
    // reports stops in order and keeps its place between calls, so the format part goes on where
    // the content part ended.
    auto part_end = [&](bool in_content) -> const char* {
      for (;;) {
        const char* q = walk.next();
        // Drops a stop that a backslash has escaped. In the format {:a\}b/%d} the backslash at 3
        // sets skip_to to 5, the brace at 4 is passed over, and the content ends at the slash at 6
        // with its backslash still in it.
        if (q < skip_to) continue;
        char c = *q;
        if (c == '/' || c == '}' || c == '\0') return q;
        // Any stop inside the name other than its end, such as a backslash, means the name is not
        // plain and the flag is withheld.
        if (in_content) plain = false;
        if (c == '\\') {
          if (!q[1]) return nullptr;
          skip_to = q + 2;
        }
      }
    };
    if (!(sp = part_end(true))) return -1;
    content_len = static_cast<size_t>(sp - content);
    if (plain && content_len) flags |= kFieldPlainName;
    if (*sp == '/') {
      format = sp + 1;
      if (!(sp = part_end(false))) return -1;
      format_len = static_cast<size_t>(sp - format);
      if (*sp == '/') {
        encoding = sp + 1;
        // The encoding runs to the first closing brace, and here neither a slash nor a backslash
        // is special. In {:a/%d/\}} the encoding is the lone backslash and the second brace
        // becomes literal text.
        do {
          sp = walk.next();
        } while (*sp != '}' && *sp != '\0');
        encoding_len = static_cast<size_t>(sp - encoding);
      }
    }
    if (*sp != '}') return -1;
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
    // These four types get no default format, though one written out, as in "{[:/%d}", is kept.
    // The others get "%s" if they have content or take it from an argument, so "{:}" stays without
    // a format.
    bool no_default = type == 'C' || type == 'G' || type == '[' || type == ']';
    if (!f->format && !no_default && (f->content || (flags & KA_FF_ARGUMENT))) {
      f->format = "%s";
      f->format_length = 2;
    }
    f->next = sp + 1;
    f->length = static_cast<unsigned>(f->next - f->start);
    cp = f->next;
  }
  // Callers find the end of the array by this cleared record, and the tests compare it too.
  memset(&fields[n], 0, sizeof fields[n]);
  // One explicit number turns numbering on for the whole format, and the remaining records,
  // literal text included, take their position. So "{2:a/%d}{1:b/%d}" passes, "{9:a/%d}" fails as
  // 9 exceeds the single field, and "x{1:a}" fails because the text already holds 1.
  if (numbered) {
    uint64_t seen = 0;
    for (unsigned i = 0; i < n; ++i) {
      ka_field_t* f = &fields[i];
      if (!f->number) f->number = i + 1;
      if (f->number > n) return -1;
      // The mask has 64 bits, and the test keeps the shift within its width.
      if (f->number <= 64) {
        uint64_t bit = 1ULL << (f->number - 1);
        if (seen & bit) return -1;
        seen |= bit;
      }
    }
  }
  return static_cast<int>(n);
}

// A pointer of a record as an offset into the format, or the text it
// points at when it points elsewhere (the default "%s").
std::string where(const char* fmt, size_t len, const char* p, unsigned n) {
  if (!p) return "null";
  // The end of the text counts as inside, since the last field's next pointer is the terminating
  // NUL.
  if (p >= fmt && p <= fmt + len) return "@" + std::to_string(p - fmt);
  return "'" + std::string(p, n) + "'";
}

std::string describe(const char* fmt, size_t len, const ka_field_t& f) {
  // Offsets stand in for addresses, so a mismatch reads clearly, and the two parsers' separate
  // "%s" literals compare equal by their text.
  return std::to_string(f.type) + " " + std::to_string(f.flags) + " " +
         std::to_string(f.number) + "/" + std::to_string(f.renumber) + " " +
         where(fmt, len, f.start, 0) + "+" + std::to_string(f.length) + " c " +
         where(fmt, len, f.content, f.content_length) + "+" + std::to_string(f.content_length) +
         " f " + where(fmt, len, f.format, f.format_length) + "+" +
         std::to_string(f.format_length) + " e " +
         where(fmt, len, f.encoding, f.encoding_length) + "+" +
         std::to_string(f.encoding_length) + " n " + where(fmt, len, f.next, 0);
}

// Parses s placed at each alignment of a 16-byte block, with room for all
// its fields and (through the grown array) with too little.
void expect_same(const std::string& s) {
  Handle* h = ka::resolve(nullptr);
  // The 64 spare bytes cover up to 16 for aligning the base, up to 15 of padding and the NUL.
  std::vector<char> area(s.size() + 64);
  char* base = area.data() + (16 - reinterpret_cast<uintptr_t>(area.data()) % 16);
  for (size_t pad = 0; pad < 16; ++pad) {
    char* fmt = base + pad;
    memcpy(fmt, s.c_str(), s.size() + 1);
    unsigned cap = ka::field_capacity(fmt);
    std::vector<ka_field_t> want(cap), got(cap);
    int want_rc = reference_parse(h, fmt, want.data(), cap);
    int got_rc = ka::parse_format(h, fmt, got.data(), cap);
    SCOPED_TRACE(testing::Message() << "format '" << s << "' at " << pad);
    ASSERT_EQ(got_rc, want_rc);
    // After a failure the records may be half filled, so only the return codes are compared.
    if (want_rc < 0) continue;
    for (int i = 0; i <= want_rc; ++i)
      ASSERT_EQ(describe(fmt, s.size(), got[i]), describe(fmt, s.size(), want[i])) << "field " << i;
    // Starting with room for two fields: the rest move to the grown array.
    std::vector<ka_field_t> small(3);
    // Stays null when everything fits in the small array, and then that array holds the result.
    ka_field_t* grown = nullptr;
    int grown_rc = ka::parse_format(h, fmt, small.data(), 3, &grown);
    ASSERT_EQ(grown_rc, want_rc);
    const ka_field_t* all = grown ? grown : small.data();
    for (int i = 0; i <= want_rc; ++i)
      ASSERT_EQ(describe(fmt, s.size(), all[i]), describe(fmt, s.size(), want[i])) << "grown " << i;
    // The grown array belongs to the caller and is released with the library's own ka_free.
    if (grown) ka_free(grown);
  }
}

std::string unescape(const std::string& line) {
  std::string s;
  for (size_t i = 0; i < line.size(); ++i) {
    // An escape needs four characters, and i + 3 must still lie within the line. A shorter tail is
    // copied as it stands.
    if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
      s += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      s += line[i];
    }
  }
  return s;
}

TEST(ParseFormatTest, GoldenFormatsParseAsBefore) {
  std::ifstream in(KA_GOLDEN_DIR "/inputs.txt");
  ASSERT_TRUE(in);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // The line as a whole, and the format after its kind letter.
    std::string s = unescape(line);
    expect_same(s);
    if (s.size() > 2) expect_same(s.substr(2));
    ++count;
  }
  // An empty input file would otherwise pass without comparing anything.
  EXPECT_GT(count, 0);
}

TEST(ParseFormatTest, FuzzCorpusFormatsParseAsBefore) {
  // A corpus input: a style byte, two flag bytes, the format up to a NUL.
  std::string dir = KA_GOLDEN_DIR "/../../../fuzz/corpus/ka_format";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int count = 0;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Shorter inputs have no complete header. With exactly three bytes the format is the empty
    // string.
    if (bytes.size() < 3) continue;
    // Building the string from a pointer stops at the first NUL, which drops whatever follows the
    // format. The next line parses the header bytes as part of the text too.
    expect_same(std::string(bytes.c_str() + 3));
    expect_same(std::string(bytes.c_str()));
    ++count;
  }
  closedir(d);
  EXPECT_GT(count, 0);
}

TEST(ParseFormatTest, EdgeCasesParseAsBefore) {
  static const char* const kCases[] = {
      "",
      "plain text",
      "caf\xc3\xa9 {:x}",
      "\xff",
      "a\nb\n\n",
      "{{braces}}",
      "{{open",
      "x{{a}}y{:v/%d}",
      "{:name}",
      "{:}",
      "{}",
      "{",
      "{:",
      "{:a",
      "{:a/",
      "{:a/%d",
      "{:a/%d/",
      "{:a/%d/%s",
      "{:a\\}b/%d}",
      "{:a\\",
      "{:a/%d\\",
      "{:a/\\/%d/%s}",
      "{:a/%d/\\}}",
      "{:a{b/%d}",
      "{:caf\xc3\xa9/%s}",
      "{:a<b&c/%s}",
      "{:a\tb/%s}",
      "{:a]b\"c/%s}",
      "{:\x7f/%s}",
      "{Lwc:Label}{:v/%8s}",
      "{C:fg-red}",
      "{G:}",
      "{[:/%d}{]:}",
      "{,argument:}",
      "{a:}",
      "{2:a/%d}{1:b/%d}",
      "{2:a/%d}{2:b/%d}",
      "{9:a/%d}",
      "{X:a}",
      "{VV:a}",
      "{,note,colon:x}",
      "{:a/%s}/}{:b/%s}",
      "text/with}stops\"<>&]\\ in it{:v}",
      "{:0123456789abcdef/0123456789abcdef/0123456789abcdef}",
  };
  for (const char* c : kCases) expect_same(c);
}

TEST(ParseFormatTest, RandomFormatsParseAsBefore) {
  static const char* const kPieces[] = {
      "{",  "}",   "{{", "}}",  ":",   "/",   "\\",  "\n",   "a",    "name", "%d", "%-8s",
      "L",  "wc",  "k",  "2",   ",",   ",note", "<",  "&",    "\"",   "]",    "\t", "\xc3\xa9",
      "\xff", "{:", "{L:", "{k:", "/%s}", "}\n", " ", "0123456789abcdefghij",
  };
  // A fixed seed makes a failing run repeatable.
  std::mt19937 rng(20261225);
  std::uniform_int_distribution<size_t> piece(0, sizeof kPieces / sizeof kPieces[0] - 1);
  std::uniform_int_distribution<int> len(0, 14);
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    for (int n = len(rng); n > 0; --n) s += kPieces[piece(rng)];
    expect_same(s);
    // A fatal assertion leaves only expect_same, so the loop has to stop itself after the first
    // mismatch.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
