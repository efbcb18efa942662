// The option string ("LIBKA_OPTIONS", "--libka", ka_set_options).
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "ka/encoder.h"
#include "ka/handle.h"
#include "ka/handle_calls.h"
#include "ka/parse.h"
#include "ka/writer.h"

namespace ka {
namespace {

// Turns an option string into flags, a style, an indent step or an encoder on a handle.
// ka_set_options chooses between two notations: a leading ':' means single letters, read by
// compact_options, and anything else is a comma-separated list of words, read by long_options.
// ka_parse_args finds such strings among the program's arguments, applies them to the default
// handle through ka_set_options and removes them from argv. Flags take effect as they are read, so
// those before a bad word stay set.
struct Option {
  const char* name;
  ka_flags_t flag;
};

// Order matters: an abbreviation matches the first entry it begins.
constexpr Option kOptions[] = {
    {"color", KA_FLAG_COLOR_ALLOWED},
    {"columns", KA_FLAG_COLUMNS},
    {"dtrt", KA_FLAG_DTRT},
    {"flush", KA_FLAG_FLUSH},
    {"ignore-close", KA_FLAG_IGNORE_CLOSE},
    {"info", KA_FLAG_INFO},
    {"keys", KA_FLAG_KEYS},
    {"log-gettext", KA_FLAG_LOG_GETTEXT},
    {"log-syslog", KA_FLAG_LOG_SYSLOG},
    {"no-humanize", KA_FLAG_NO_HUMANIZE},
    {"no-locale", KA_FLAG_NO_LOCALE},
    {"no-retain", KA_FLAG_RETAIN_NONE},
    {"no-top", KA_FLAG_NO_TOP},
    {"not-first", KA_FLAG_NOT_FIRST},
    {"pretty", KA_FLAG_PRETTY},
    {"retain", KA_FLAG_RETAIN_ALL},
    {"underscores", KA_FLAG_UNDERSCORES},
    {"units", KA_FLAG_UNITS},
    {"warn", KA_FLAG_WARN},
    {"warn-xml", KA_FLAG_WARN_XML},
    {"xpath", KA_FLAG_XPATH},
};

// One letter sets either a flag or a style: entries with a style carry flag 0, and the others
// carry style -1.
struct Letter {
  char letter;
  ka_flags_t flag;
  int style;  // -1: none
};

constexpr Letter kLetters[] = {
    {'c', KA_FLAG_COLOR_ALLOWED, -1}, {'f', KA_FLAG_FLUSH, -1}, {'F', KA_FLAG_FLUSH_LINE, -1},
    {'g', KA_FLAG_LOG_GETTEXT, -1},   {'H', 0, KA_STYLE_HTML},  {'I', KA_FLAG_INFO, -1},
    {'J', 0, KA_STYLE_JSON},          {'k', KA_FLAG_KEYS, -1},  {'n', KA_FLAG_NO_HUMANIZE, -1},
    {'P', KA_FLAG_PRETTY, -1},        {'T', 0, KA_STYLE_TEXT},  {'U', KA_FLAG_UNITS, -1},
    {'u', KA_FLAG_UNDERSCORES, -1},   {'W', KA_FLAG_WARN, -1},  {'X', 0, KA_STYLE_XML},
    {'x', KA_FLAG_XPATH, -1},
};

// The index of a name here is cast straight to ka_style_t, so the order must follow that enum's
// values.
constexpr const char* kOptionStyles[] = {"text", "xml", "json", "html", "sdparams"};

// The indent step of a decimal number: as an int (saturated when the
// digits run past its range) cut to the step's 16 bits.
uint16_t indent_step_of(long long v) {
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  // For example, 70000 is cut to 4464, and anything above INT_MAX ends as 65535.
  return static_cast<uint16_t>(static_cast<int>(v));
}

// Letters apply from left to right, so with two style letters the last one wins. Unknown letters
// are passed over silently and the result is 0 in every case.
int compact_options(Handle* h, const char* s) {
  for (++s; *s; ++s) {
    if (*s == 'i') {
      // Digits are read one ahead, so s rests on the last digit and the outer loop steps past it:
      // ":i4P" sets the step to 4 and then handles P. An "i" without digits leaves the step
      // unchanged.
      if (s[1] >= '0' && s[1] <= '9') {
        long long v = 0;
        while (s[1] >= '0' && s[1] <= '9') {
          v = v * 10 + (*++s - '0');
          // Capping after each digit keeps a long run of digits from overflowing v.
          if (v > INT_MAX) v = INT_MAX;
        }
        h->indent_step = indent_step_of(v);
      }
      continue;
    }
    for (const Letter& l : kLetters) {
      if (l.letter != *s) continue;
      h->flags |= l.flag;
      if (l.style >= 0) set_style(h, static_cast<ka_style_t>(l.style));
      break;
    }
  }
  return 0;
}

bool same(const char* a, const char* b) { return strcmp(a, b) == 0; }

char* trim(char* s) {
  while (*s == ' ') ++s;
  char* e = s + strlen(s);
  while (e > s && e[-1] == ' ') *--e = '\0';
  return s;
}

// Reads the word list. Unlike the letters, the first style wins; later ones only draw a warning.
// The result is -1 for an unknown word, an encoder that does not load or a failed allocation, but
// a missing value is reported without changing it.
int long_options(Handle* h, const char* options) {
  size_t n = strlen(options);
  char local[512];
  char* copy = local;
  if (n >= sizeof local) {
    copy = static_cast<char*>(allocate(nullptr, n + 1));
    if (!copy) return -1;
  }
  // strtok_r and trim write into the text, so they work on a copy and leave the caller's string
  // intact.
  memcpy(copy, options, n + 1);
  int rc = 0;
  int style = -1;
  const char* names[sizeof(kOptions) / sizeof(kOptions[0])];
  for (size_t i = 0; i < sizeof(kOptions) / sizeof(kOptions[0]); ++i) names[i] = kOptions[i].name;
  char* save = nullptr;
  for (char* kw = strtok_r(copy, ",", &save); kw; kw = strtok_r(nullptr, ",", &save)) {
    char* value = strchr(kw, '=');
    if (value) *value++ = '\0';
    char* name = trim(kw);
    if (!*name) continue;
    // The words compared in full come before the abbreviation look-up. So "indent" needs its whole
    // name, while "in" falls through to the table and means "info".
    if (same(name, "colors")) continue;
    int found_style = -1;
    for (size_t i = 0; i < sizeof(kOptionStyles) / sizeof(kOptionStyles[0]); ++i) {
      if (same(name, kOptionStyles[i])) found_style = static_cast<int>(i);
    }
    if (found_style >= 0) {
      if (style >= 0)
        warn_always(h, "ignoring multiple styles: '%s'", name);
      else
        style = found_style;
      continue;
    }
    if (same(name, "no-color")) {
      h->flags &= ~KA_FLAG_COLOR_ALLOWED;
      continue;
    }
    if (same(name, "indent")) {
      if (value)
        h->indent_step = indent_step_of(strtoll(value, nullptr, 10));
      else
        failure(h, "missing value for indent option");
      continue;
    }
    if (same(name, "encoder")) {
      if (!value) {
        failure(h, "missing value for encoder option");
        continue;
      }
      if (load_encoder(h, value) < 0) {
        failure(h, "encoder not found: %s", value);
        rc = -1;
      }
      continue;
    }
    int i =
        lookup_keyword(names, static_cast<int>(sizeof names / sizeof names[0]), name, strlen(name));
    if (i >= 0) {
      // A value after a plain flag is not looked at: "pretty=no" still sets the flag.
      h->flags |= kOptions[i].flag;
      continue;
    }
    warn_always(h, "unknown libka option value: '%s'", name);
    rc = -1;
  }
  // The style is set once, after all words are read, even when one of them was refused.
  if (style >= 0) set_style(h, static_cast<ka_style_t>(style));
  if (copy != local) ka_free(copy);
  return rc;
}

}  // namespace

}  // namespace ka

using namespace ka;

extern "C" {

KA_EXPORT int ka_set_options(ka_handle_t* handle, const char* options) {
  Handle* h = resolve(handle);
  if (!options) return 0;
  if (options[0] == ':') return compact_options(h, options);
  return long_options(h, options);
}

// Returns the new argument count, or -1 on a bad option. {"prog", "--libka", "json", "file"}
// becomes {"prog", "file"} with a count of 2. After a failure, argv may already be partly shifted.
KA_EXPORT int ka_parse_args(int argc, char** argv) {
  if (argc < 1 || !argv) return -1;
  if (argv[0]) {
    const char* slash = strrchr(argv[0], '/');
    ka_set_program(slash ? slash + 1 : argv[0]);
  }
  if (argc < 2) {
    argv[1] = nullptr;
    return 1;
  }
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strncmp(a, "--libka", 7) != 0) {
      argv[out++] = argv[i];
      continue;
    }
    // What follows the seven characters decides the form: nothing takes the next argument, '='
    // starts a string after it, and ':' is kept because ka_set_options uses it to recognize the
    // letter form.
    const char* rest = a + 7;
    const char* opts;
    if (*rest == '\0') {
      if (i + 1 >= argc) {
        warn_always(nullptr, "missing libka option");
        return -1;
      }
      opts = argv[++i];
    } else if (*rest == '=') {
      opts = rest + 1;
    } else if (*rest == ':') {
      opts = rest;
    } else if (strcmp(rest, "-check") == 0) {
      exit(121);
    } else {
      warn_always(nullptr, "unknown libka option: '%s'", a);
      return -1;
    }
    if (ka_set_options(nullptr, opts) < 0) return -1;
  }
  argv[out] = nullptr;
  return out;
}

}  // extern "C"
