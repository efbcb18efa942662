// The roles and modifiers of a descriptor, read through the byte table,
// against the letter-by-letter reading they replaced: the same role, flags,
// number, end and result for every descriptor of the golden inputs, for a
// table of edge cases and for random descriptors over the letters, digits,
// keywords and stops.  Also the walk over a descriptor's content: the same
// stops as the byte set it stands for, for every byte at every alignment.
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ka/descriptor_scan.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/parse.h"
#include "ka_fixture.h"

namespace {

// Compares the library's role reader with a plain reference, and its content walker with a
// byte-by-byte search. For roles, each descriptor goes through both readers into a Roles record,
// and expect_same checks the two records against each other. Descriptors are passed without their
// opening brace, from the golden inputs, a table of edge cases and random pieces. The reference
// leaves its outputs unwritten on failure, so two failed readings count as equal whatever else the
// records hold.
struct Roles {
  int rc;
  long end;  // where the reading stopped, from the descriptor's start
  unsigned type;
  uint32_t flags;
  unsigned number;
  bool operator==(const Roles& o) const {
    return rc == o.rc && (rc < 0 || (end == o.end && type == o.type && flags == o.flags &&
                                     number == o.number));
  }
};

// The reading before the table: letters looked up one by one.
int reference_roles(const char*& sp, unsigned* type_out, uint32_t* flags_out,
                    unsigned* number_out) {
  static const char* const kRoleNames[] = {"color", "decoration", "error",        "label",
                                           "note",  "padding",    "title",        "units",
                                           "value", "warning",    "start-anchor", "stop-anchor"};
  static const unsigned kRoleOf[] = {'C', 'D', 'E', 'L', 'N', 'P', 'T', 'U', 'V', 'W', '[', ']'};
  static const char* const kModNames[] = {
      "colon", "comma",     "white",     "encoding", "quotes",     "quote",      "no-quotes",
      "no-quote", "display", "key",      "trim",     "leaf-list",  "list",       "humanize",
      "hn",    "hn-space",  "hn-decimal", "hn-1000", "gettext",    "plural",     "argument"};
  static const uint32_t kModOf[] = {
      KA_FF_COLON,    KA_FF_COMMA,        KA_FF_WS,         KA_FF_ENCODE_ONLY, KA_FF_QUOTE,
      KA_FF_QUOTE,    KA_FF_NOQUOTE,      KA_FF_NOQUOTE,    KA_FF_DISPLAY_ONLY, KA_FF_KEY,
      KA_FF_TRIM_WS,  KA_FF_LEAF_LIST,    KA_FF_LEAF_LIST,  KA_FF_HUMANIZE,    KA_FF_HUMANIZE,
      KA_FF_HN_SPACE, KA_FF_HN_DECIMAL,   KA_FF_HN_1000,    KA_FF_GT_FIELD,    KA_FF_GT_PLURAL,
      KA_FF_ARGUMENT};
  static const char kLetters[] = "cweqndktlhgpa";
  static const uint32_t kLetterBits[] = {
      KA_FF_COLON,   KA_FF_WS,        KA_FF_ENCODE_ONLY, KA_FF_QUOTE,     KA_FF_NOQUOTE,
      KA_FF_DISPLAY_ONLY, KA_FF_KEY,  KA_FF_TRIM_WS,     KA_FF_LEAF_LIST, KA_FF_HUMANIZE,
      KA_FF_GT_FIELD, KA_FF_GT_PLURAL, KA_FF_ARGUMENT};
  // Results are gathered in locals and stored only on success, while sp moves as the reading goes
  // and ends on the stop that ended it.
  unsigned type = 0;
  uint32_t flags = 0;
  unsigned number = 0;
  for (; *sp && *sp != ':' && *sp != '/' && *sp != '}'; ++sp) {
    char c = *sp;
    // A backslash and the byte after it are passed over together, so an escaped colon does not end
    // the roles. Two backslashes before ":x}" end at offset 2, but a backslash as the last byte is
    // an error.
    if (c == '\\') {
      if (!sp[1]) return -1;
      ++sp;
      continue;
    }
    if (c == ',') {
      const char* kw = sp + 1;
      // A keyword runs to the next comma or stop, so letters after a comma are never read as
      // single-letter roles or modifiers.
      const char* ke = kw;
      while (*ke && *ke != ':' && *ke != '/' && *ke != '}' && *ke != ',') ++ke;
      size_t kn = static_cast<size_t>(ke - kw);
      if (kn) {
        // Role names are tried before modifiers, and an unknown word is ignored. A role keyword
        // replaces an earlier role without complaint: "V,note:x}" gives 'N', whereas the letters
        // "VV:x}" fail.
        int r = ka::lookup_keyword(kRoleNames, 12, kw, kn);
        int m = r < 0 ? ka::lookup_keyword(kModNames, 21, kw, kn) : -1;
        if (r >= 0)
          type = kRoleOf[r];
        else if (m >= 0)
          flags |= kModOf[m];
      }
      // Steps back by one so that the loop's increment lands on the comma or stop that ended the
      // keyword. An empty keyword, as in ",,", moves on by a single byte.
      sp = ke - 1;
      continue;
    }
    if (c >= '0' && c <= '9') {
      // The number is cut to eight bits at each digit: "300" goes 3, 30, 44, and "999" ends at
      // 231. The table reader has to wrap in the same way.
      number = static_cast<uint8_t>(number * 10 + static_cast<unsigned>(c - '0'));
    } else if (strchr("CDEGLNPTUVW[]", c)) {
      if (type) return -1;
      type = static_cast<unsigned char>(c);
    } else {
      // The loop condition has ruled out NUL, which strchr would otherwise find at the end of
      // kLetters. The position found indexes kLetterBits, so the two arrays must keep the same
      // order.
      const char* at = strchr(kLetters, c);
      if (!at) return -1;
      flags |= kLetterBits[at - kLetters];
    }
    // Checked after each letter or digit, so "Nc" and "cN" both lose the colon flag. The keyword
    // branch continues before reaching this line, so "N,colon:x}" and "c,note:x}" keep it.
    if ((type == 'N' || type == 'U') && (flags & KA_FF_COLON)) flags &= ~KA_FF_COLON;
  }
  *type_out = type;
  *flags_out = flags;
  *number_out = number;
  return 0;
}

Roles read_table(const std::string& d) {
  // Zeroed first, so that a failed reading still prints defined values in the mismatch message.
  Roles r{};
  const char* sp = d.c_str();
  r.rc = ka::parse_roles(ka::resolve(nullptr), sp, &r.type, &r.flags, &r.number, d.c_str());
  r.end = sp - d.c_str();
  return r;
}

Roles read_reference(const std::string& d) {
  Roles r{};
  const char* sp = d.c_str();
  r.rc = reference_roles(sp, &r.type, &r.flags, &r.number);
  r.end = sp - d.c_str();
  return r;
}

void expect_same(const std::string& d) {
  SCOPED_TRACE(d);
  Roles got = read_table(d);
  Roles want = read_reference(d);
  // A mismatch is reported with both readings and does not end the test, so one run can show
  // several differing descriptors.
  EXPECT_TRUE(got == want) << "rc " << got.rc << "/" << want.rc << " end " << got.end << "/"
                           << want.end << " type " << got.type << "/" << want.type << " flags "
                           << got.flags << "/" << want.flags << " number " << got.number << "/"
                           << want.number;
}

// The golden inputs' formats ("t FORMAT" and the fuzz lines' formats), the
// \xHH escapes undone.
std::vector<std::string> golden_formats() {
  std::vector<std::string> out;
  // If the file cannot be opened the list stays empty, and the test that uses it fails on its
  // first assertion.
  std::ifstream in(KA_GOLDEN_DIR "/inputs.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::string s;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
        s += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        s += line[i];
      }
    }
    out.push_back(s);
  }
  return out;
}

TEST(ParseRolesTest, GoldenDescriptorsReadAsBefore) {
  std::vector<std::string> formats = golden_formats();
  ASSERT_FALSE(formats.empty());
  // Each piece runs from after a brace to the end of the line, so the readers have to find the end
  // of the roles themselves.
  for (const std::string& f : formats) {
    // Every '{' of the line starts a descriptor's roles.
    for (size_t at = f.find('{'); at != std::string::npos; at = f.find('{', at + 1))
      expect_same(f.substr(at + 1));
  }
}

TEST(ParseRolesTest, EdgeCasesReadAsBefore) {
  static const char* const kCases[] = {
      "",        ":x}",        "V:x}",       "Lwc:x}",       "Nc:x}",        "cN:x}",
      "Ucc:x}",  "N,colon:x}", "c,note:x}",  ",note,colon:x}", "U,colon,w:x}", "VV:x}",
      "V,note:x}", "x:x}",     "Z:x}",       "\\",           "a\\:b:x}",     "12k:x}",
      "999:x}",  "300:x}",     "[:x}",       "]:x}",         ",:x}",         ",,:x}",
      ", hn :x}", ",h:x}",     ",bogus:x}",  "/x}",          "}",            "Lwc",
      "\x80:x}", "G,value,key:x}", "\\\\:x}", "W1e2/x}",     ",start:x}",    ",stop-anchor}",
  };
  for (const char* c : kCases) expect_same(c);
}

TEST(ParseRolesTest, RandomDescriptorsReadAsBefore) {
  static const char* const kPieces[] = {
      "C", "D", "E", "G", "L", "N", "P", "T", "U", "V", "W", "[", "]", "c", "w",
      "e", "q", "n", "d", "k", "t", "l", "h", "g", "p", "a", "0", "1", "7", "9",
      "\\", "\\:", ",", ",colon", ",note", ",units", ",hn", ",key", ",quote",
      ",value", ",x", ", label ", "x", "!", ":", "/", "}",
  };
  std::mt19937 rng(20261225);
  // The upper bound is inclusive, hence the minus one. A length of zero gives the empty
  // descriptor, which is read without error.
  std::uniform_int_distribution<size_t> piece(0, sizeof kPieces / sizeof kPieces[0] - 1);
  std::uniform_int_distribution<int> len(0, 8);
  for (int i = 0; i < 20000; ++i) {
    std::string d;
    for (int n = len(rng); n > 0; --n) d += kPieces[piece(rng)];
    expect_same(d);
  }
}

TEST(DescriptorStopsTest, StopsAtTheBytesOfItsSetAtEveryAlignment) {
  // Starts at 1 because a NUL would end the string early.
  for (int b = 1; b < 256; ++b) {
    for (int pad = 0; pad < 32; ++pad) {
      // The byte among letters, twice (once in the block after), then NUL.
      std::string s = std::string(pad, 'a') + static_cast<char>(b) + "bc" + std::string(17, 'd') +
                      static_cast<char>(b) + "e";
      SCOPED_TRACE(testing::Message() << "byte " << b << " pad " << pad);
      ka::StopWalker<ka::DescriptorStops> fast(s.c_str());
      // The expected stops come from testing each byte against the table, with the final NUL
      // counted as a stop. For a byte of the set at pad 0 they are offsets 0, 20 and 22.
      const char* want = s.c_str();
      for (;;) {
        while (*want && !ka::ContentStops::table[static_cast<unsigned char>(*want)]) ++want;
        const char* got = fast.next();
        ASSERT_EQ(got - s.c_str(), want - s.c_str());
        // Leaves before asking the walker for anything beyond the NUL, which is the last stop it
        // has to report.
        if (!*want) break;
        // Steps past the stop just compared, as the walker must do by itself on its next call.
        ++want;
      }
    }
  }
}

}  // namespace
