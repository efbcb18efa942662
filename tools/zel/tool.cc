// Helpers shared by the zel subcommands.
#include "tool.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <ka/ka.h>
#include <zel/hostname.h>
#include <zel/os.h>

namespace zel_tool {

namespace {

// Turns a platform argument into the attribute store a command reads, walks the command's
// arguments, and frames what the emitter prints. A resolved Profile becomes environment variables
// in use_platform, and check_store then reports on the store in force. Output runs through the
// emitter's default handle: track_output installs a writer that records the last character,
// begin_output may open a page, and end_output uses both records to close things properly. That
// state sits in globals, one set for the whole process.
constexpr const char kConf[] = ".conf";
// Minus one drops the terminating null, so this is 5, the length that the suffix arithmetic below
// needs.
constexpr size_t kConfLen = sizeof kConf - 1;

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with_conf(const std::string& s) {
  // The strict comparison refuses a bare ".conf", which would leave an empty profile name.
  return s.size() > kConfLen && s.compare(s.size() - kConfLen, kConfLen, kConf) == 0;
}

// The first sentence of the comment block that opens a profile.
std::string describe(const std::string& path) {
  std::ifstream in(path);
  std::string line, text;
  while (std::getline(in, line)) {
    // The block ends at the first empty line or line without a leading #. An unreadable file gives
    // no lines at all, hence an empty description.
    if (line.empty() || line[0] != '#') break;
    size_t start = line.find_first_not_of("# \t");
    // A line of only # marks and blanks is skipped, so a sentence may continue across it.
    if (start == std::string::npos) continue;
    if (!text.empty()) text += ' ';
    text += line.substr(start);
  }
  for (size_t i = 0; i < text.size(); ++i) {
    // A stop counts only before a space or at the end of the text, so "Model 1.2 box. More" gives
    // "Model 1.2 box" and is not cut at "1.".
    bool stop = (text[i] == '.' || text[i] == ':') && (i + 1 == text.size() || text[i + 1] == ' ');
    if (stop) return text.substr(0, i);
  }
  return text;
}

Profile profile_at(const std::string& path) {
  Profile p;
  p.path = path;
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  p.name = ends_with_conf(base) ? base.substr(0, base.size() - kConfLen) : base;
  // Only a .conf path can have a root tree: /p/mc-scc.conf looks for the directory /p/mc-scc.root.
  // Without that directory root stays empty, which use_platform takes as nothing to set.
  if (ends_with_conf(path)) {
    std::string root = path.substr(0, path.size() - kConfLen) + ".root";
    if (is_dir(root)) p.root = root;
  }
  p.description = describe(path);
  return p;
}

bool g_page = false;

// Shown around HTML output under --page: each emitter line is one row of
// inline pieces, in a fixed-width font so that columns stay aligned.
constexpr const char kPageHead[] =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>%s</title>\n"
    "<style>\n"
    "body { font-family: monospace; font-size: 14px; margin: 1em; background: #fff; }\n"
    ".line { white-space: pre; min-height: 1.2em; }\n"
    ".line > div { display: inline; white-space: pre; }\n"
    ".title { font-weight: bold; color: #333; }\n"
    ".label { color: #555; }\n"
    ".data { color: #0645ad; }\n"
    ".note { color: #777; font-style: italic; }\n"
    ".error { color: #b00; font-weight: bold; }\n"
    ".warning { color: #a60; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"zel-output\">\n";
constexpr const char kPageTail[] = "</div>\n</body>\n</html>\n";

// True between the page head and its tail, so that the head is printed once and the tail only
// after a head.
bool g_page_open = false;

}  // namespace

// ---- platform profiles ----

namespace {

// DIR relative to the directory of this program, resolved; empty when the
// program's path is unknown.
std::string beside_program(const char* dir) {
  char exe[PATH_MAX];
  // readlink adds no terminating null, so one byte is held back for the one written below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  std::string path(exe);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // Keeps the trailing slash, so /opt/bin/zel with "../encoder" becomes /opt/bin/../encoder, which
  // realpath turns into /opt/encoder.
  path.resize(slash + 1);
  path += dir;
  char real[PATH_MAX];
  // realpath fails for a path that does not exist; the unresolved path is returned then, so a
  // caller must still test whether the directory is there.
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

std::vector<std::string> encoder_dirs() {
  std::vector<std::string> dirs;
  for (const char* dir : {"../encoder", "../lib/ka/encoder"}) {
    std::string path = beside_program(dir);
    if (!path.empty() && is_dir(path)) dirs.push_back(path);
  }
  return dirs;
}

// The encoder plug-ins found beside this program, by name ("csv, ...").
std::string known_encoders() {
  std::vector<std::string> names;
  for (const std::string& dir : encoder_dirs()) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // The length test leaves out a file called just ".enc", whose plug-in name would be empty.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".enc") == 0)
        names.push_back(name.substr(0, name.size() - 4));
    }
    closedir(d);
  }
  // Both directories may hold the same plug-in, and unique drops only neighbouring duplicates, so
  // the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

// The first line of a complaint of the emitter, without the program name.
std::string first_line(const std::string& said) {
  // Without a newline find gives npos, and substr then takes the whole text.
  std::string first = said.substr(0, said.find('\n'));
  if (first.compare(0, 5, "zel: ") == 0) first.erase(0, 5);
  return first;
}

// Why the option text OPTIONS fails, asked of a scratch handle with its
// warnings on (the default handle keeps some failures to itself); empty
// when it does not fail there.
std::string why_options_fail(const char* options) {
  ka_handle_t* scratch = ka_create(KA_STYLE_TEXT, KA_FLAG_WARN | KA_FLAG_NO_ENV);
  if (scratch == nullptr) return "";
  std::string said;
  int rc = capture_stderr([&] { return ka_set_options(scratch, options); }, &said);
  ka_destroy(scratch);
  return rc < 0 ? first_line(said) : "";
}

// The complaint in this program's words.
std::string reword(const std::string& why) {
  static constexpr char kNoEncoder[] = "encoder not found: ";
  // Any other complaint passes through unchanged, including the empty one that means no reason was
  // found. With this prefix, "encoder not found: cvs" becomes "unknown encoder 'cvs'", followed by
  // the known names if there are any.
  if (why.compare(0, sizeof kNoEncoder - 1, kNoEncoder) != 0) return why;
  std::string text = "unknown encoder '" + why.substr(sizeof kNoEncoder - 1) + "'";
  std::string known = known_encoders();
  if (!known.empty()) text += " (known: " + known + ")";
  return text;
}

}  // namespace

void add_encoder_dirs() {
  for (const std::string& dir : encoder_dirs()) ka_encoder_path_add(dir.c_str());
}

int take_libka_options(const char* cmd, int argc, char** argv) {
  // Comes before the options are parsed, since an option may name an encoder that is found only
  // through these directories.
  add_encoder_dirs();
  // The option texts are gathered before ka_parse_args takes them out of argv; on failure they are
  // tried again one by one. The "--libka:" form keeps its colon as part of the text, while the "="
  // form drops the sign.
  std::vector<const char*> given;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--libka") == 0 && i + 1 < argc)
      given.push_back(argv[++i]);
    else if (strncmp(a, "--libka=", 8) == 0)
      given.push_back(a + 8);
    else if (strncmp(a, "--libka:", 8) == 0)
      given.push_back(a + 7);
  }
  // The emitter names the program after argv[0] in its complaints, which
  // are caught so that bad options make one line.
  char* own_name = argv[0];
  // With this name in place a complaint starts with "zel: ", the prefix that first_line strips.
  // The caller's argv[0] is put back right after the parse.
  argv[0] = const_cast<char*>("zel");
  std::string said;
  int n = capture_stderr([&] { return ka_parse_args(argc, argv); }, &said);
  argv[0] = own_name;
  ka_set_program("zel");
  if (n >= 0) {
    // The parse succeeded, so anything captured is passed on to standard error instead of being
    // lost.
    fputs(said.c_str(), stderr);
    return n;
  }
  std::string why = first_line(said);
  // Runs only when the parse failed without saying why; the first option text that yields a
  // complaint on the scratch handle supplies the reason. If none does, the message ends after
  // "option".
  for (size_t i = 0; why.empty() && i < given.size(); ++i) why = why_options_fail(given[i]);
  why = reword(why);
  fprintf(stderr, "zel %s: bad --libka option%s%s\n", cmd, why.empty() ? "" : ": ", why.c_str());
  return -1;
}

std::vector<std::string> profile_dirs() {
  std::vector<std::string> dirs;
  std::string installed = beside_program("../share/zel/profiles");
  // Directories are listed without checking that they exist; shipped_profiles skips those it
  // cannot open.
  if (!installed.empty()) dirs.push_back(installed);
  dirs.push_back(ZEL_SOURCE_PROFILE_DIR);
  dirs.push_back(ZEL_PROFILE_DIR);
  return dirs;
}

std::vector<Profile> shipped_profiles() {
  for (const std::string& dir : profile_dirs()) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    std::vector<Profile> found;
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // The dot test drops hidden files as well as the "." and ".." entries.
      if (name[0] == '.' || !ends_with_conf(name)) continue;
      std::string path = dir + "/" + name;
      if (is_file(path)) found.push_back(profile_at(path));
    }
    closedir(d);
    // A directory without a usable profile does not end the search. The first one that has any
    // wins alone; lists from several directories are never merged.
    if (found.empty()) continue;
    std::sort(found.begin(), found.end(),
              [](const Profile& a, const Profile& b) { return a.name < b.name; });
    return found;
  }
  return {};
}

bool resolve_platform(const char* arg, Profile* out) {
  if (arg == nullptr || *arg == '\0') return false;
  std::string text(arg);
  // A regular file in the current directory takes precedence over a shipped profile of the same
  // name. Writing a slash, as in ./mc-scc, forces the path reading.
  if (text.find('/') != std::string::npos || is_file(text)) {
    // A path is a store file even when it cannot be read: check_store says why.
    *out = profile_at(text);
    return true;
  }
  for (const Profile& p : shipped_profiles()) {
    // Both "mc-scc" and "mc-scc.conf" select the same profile.
    if (p.name == text || p.name + kConf == text) {
      *out = p;
      return true;
    }
  }
  return false;
}

bool is_shipped_profile(const char* file) {
  char real[PATH_MAX];
  // Resolving both sides lets a relative path or a symbolic link match the shipped file. A file
  // that does not exist cannot be resolved and so is not shipped.
  if (file == nullptr || realpath(file, real) == nullptr) return false;
  for (const Profile& p : shipped_profiles()) {
    char shipped[PATH_MAX];
    if (realpath(p.path.c_str(), shipped) != nullptr && strcmp(shipped, real) == 0) return true;
  }
  return false;
}

namespace {

// A shipped profile in use: the template and the private copy that this
// process reads, so no lock file or change ever lands beside the shipped
// files.
std::string g_template;
std::string g_copy_dir;

void remove_copy() {
  // Empty means that no copy was made, and nothing may be removed.
  if (g_copy_dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(g_copy_dir, ec);
}

// Copies FILE into a private directory; the copy's path, or FILE itself
// when no copy can be made.
std::string private_copy(const std::string& file) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zel-XXXXXX";
  // mkdtemp replaces the XXXXXX inside the string itself, so dir holds the real name from here on.
  if (mkdtemp(dir.data()) == nullptr) return file;
  std::string copy = dir + "/" + std::filesystem::path(file).filename().string();
  std::error_code ec;
  // The copy keeps the file's own name inside the new directory. On failure the directory is
  // removed at once, because the exit handler is not yet registered.
  if (!std::filesystem::copy_file(file, copy, ec)) {
    std::filesystem::remove_all(dir, ec);
    return file;
  }
  g_copy_dir = dir;
  atexit(remove_copy);
  return copy;
}

}  // namespace

const char* shipped_template() { return g_template.empty() ? nullptr : g_template.c_str(); }

void use_platform(const Profile& profile) {
  std::string file = profile.path;
  // The root tree was found beside the original file and is not copied, so profile.root still
  // points there after file changes to the copy.
  if (is_shipped_profile(file.c_str())) {
    g_template = file;
    file = private_copy(file);
  }
  setenv("ZEL_SYSCTL_FILE", file.c_str(), 1);
  const char* root = getenv("ZEL_ROOT");
  // A ZEL_ROOT set by the user wins over the profile's tree; an empty value counts as not set.
  if (!profile.root.empty() && (root == nullptr || *root == '\0'))
    setenv("ZEL_ROOT", profile.root.c_str(), 1);
}

int check_store(int argc, char** argv) {
  // Words after "--" are not options, so a "-h" there does not skip the check.
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) return 0;
  if (argc >= 2 && strcmp(argv[0], "show") == 0 &&
      (strcmp(argv[1], "profiles") == 0 || strcmp(argv[1], "version") == 0))
    return 0;
  char why[PATH_MAX + 128];
  int n = zel_store_check(why, sizeof why);
  // A positive count means attributes were found, zero an empty store, and a negative result a
  // failure explained in why or, if that is empty, by errno.
  if (n > 0) return 0;
  fflush(stdout);
  if (n < 0) {
    fprintf(stderr, "zel: %s\n", why[0] != '\0' ? why : strerror(errno));
  } else {
    // Names the shipped profile and not its temporary copy, whose path would mean nothing to the
    // user.
    const char* file = shipped_template();
    if (file == nullptr) file = getenv("ZEL_SYSCTL_FILE");
    fprintf(stderr, "zel: attribute store %s: no attributes\n", file != nullptr ? file : "");
  }
  return 2;
}

// ---- bad input ----

int bad_input(const char* cmd, UsageFn usage, const char* format, ...) {
  // Flushes pending output first, so that it appears ahead of the complaint when both streams go
  // to the same place.
  fflush(stdout);
  fprintf(stderr, "zel %s: ", cmd);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fputc('\n', stderr);
  if (usage != nullptr) usage(stderr);
  return 2;
}

bool Args::next() {
  // The index starts at 0, so the first call moves past the command name. current() and the
  // matching methods are meaningful only after this has answered true.
  ++i_;
  if (i_ >= argc_) return false;
  const char* a = argv_[i_];
  if (!words_only_ && strcmp(a, "--") == 0) {
    words_only_ = true;
    // Recurses once at most, because words_only_ is now set; a second "--" is therefore an
    // ordinary word.
    return next();
  }
  // A lone "-" counts as a word, not an option.
  positional_ = words_only_ || a[0] != '-' || a[1] == '\0';
  return true;
}

bool Args::flag(const char* name) const { return !positional_ && strcmp(argv_[i_], name) == 0; }

bool Args::option(const char* name, const char** value) {
  if (positional_) return false;
  const char* a = argv_[i_];
  size_t n = strlen(name);
  if (strncmp(a, name, n) != 0) return false;
  if (a[n] == '=') {
    *value = a + n + 1;
    return true;
  }
  // Only the whole name matches: looking for "--top" in "--topic" finds an "i" here and answers
  // false.
  if (a[n] != '\0') return false;
  if (i_ + 1 >= argc_) {
    // Still answers true, because the option was recognised, but with a null value; the caller
    // must look at failed() before using it.
    status_ = bad_input(cmd_, usage_, "option %s needs a value", name);
    *value = nullptr;
    return true;
  }
  *value = argv_[++i_];
  return true;
}

int Args::unknown() {
  status_ = bad_input(cmd_, usage_, "unknown option '%s'", argv_[i_]);
  return status_;
}

int Args::reject() {
  if (!positional_) return unknown();
  status_ = bad_input(cmd_, usage_, "unexpected argument '%s'", argv_[i_]);
  return status_;
}

bool parse_number(const char* text, long min, long max, long* out) {
  if (text == nullptr || *text == '\0') return false;
  // strtol reports overflow through errno and does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 0);
  // Trailing characters are refused, so "12x" fails; both limits are inclusive. On failure *out is
  // left as it was.
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// ---- output ----

void set_page(bool page) { g_page = page; }
bool page() { return g_page; }

namespace {

// What the default handle wrote last: whether anything, and its last
// character.
struct Tracked {
  bool any = false;
  char last = '\0';
};
Tracked g_tracked;

int tracked_write(void*, const char* text) {
  size_t n = strlen(text);
  // Empty text leaves the record alone, and text[n - 1] below needs at least one character.
  if (n == 0) return 0;
  g_tracked.any = true;
  g_tracked.last = text[n - 1];
  return fputs(text, stdout) < 0 ? -1 : static_cast<int>(n);
}

int tracked_flush(void*) { return fflush(stdout); }

}  // namespace

void track_output() { ka_set_writer(nullptr, nullptr, tracked_write, nullptr, tracked_flush); }

void begin_output(const char* title) {
  if (!g_page || g_page_open) return;
  // The title is data of the program, not of the caller, and holds no markup.
  printf(kPageHead, title);
  g_page_open = true;
}

int end_output(int status) {
  // Must come first: closing the open levels can write more text through tracked_write, which
  // changes the last character tested below.
  bool failed = ka_finish() < 0;
  // Saved at once, since the writes that follow may change errno.
  int err = errno;
  // The XML, HTML and encoder styles end on their last closing tag.
  if (g_tracked.any && g_tracked.last != '\n') {
    // This newline goes straight to stdout and not through tracked_write, so the record is updated
    // by hand.
    g_tracked.last = '\n';
    if (fputc('\n', stdout) == EOF && !failed) {
      failed = true;
      err = errno;
    }
  }
  if (g_page_open) {
    fputs(kPageTail, stdout);
    g_page_open = false;
  }
  // Buffered text may fail to be written only now, and ferror also catches an earlier failed
  // write, such as that of the page tail.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    failed = true;
    err = errno;
  }
  if (failed) {
    fprintf(stderr, "zel: cannot write the output: %s\n", strerror(err));
    // A status that already reports a failure is kept; only success turns into 1.
    if (status == 0) status = 1;
  }
  return status;
}

const char* errno_name(int err) {
  struct Name {
    int err;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {EINVAL, "EINVAL"}, {EFTYPE, "EFTYPE"}, {EOPNOTSUPP, "EOPNOTSUPP"},
      {ERANGE, "ERANGE"}, {ENOMEM, "ENOMEM"}, {EHOSTDOWN, "EHOSTDOWN"},
      {ENOENT, "ENOENT"}, {EIO, "EIO"},       {EACCES, "EACCES"},
  };
  for (const Name& n : kNames)
    if (n.err == err) return n.name;
  return nullptr;
}

const char* errno_text(int err) {
  // Answered here because strerror need not know this value on every system.
  if (err == EFTYPE) return "Inappropriate file type or format";
  return strerror(err);
}

const char* protocol_group_name(int group) {
  static constexpr const char* kNames[] = {"none",         "darbin", "fenric", "cluster",
                                           "node-slicing", "mc-vc",  "kwr",    "plain"};
  // The bound must equal the table's length, so a new name needs both changed. Negative numbers
  // also give "unknown".
  return group >= 0 && group < 8 ? kNames[group] : "unknown";
}

const char* chassis_kind_name(int kind) {
  static constexpr const char* kNames[] = {"standalone", "scc",        "sfc", "lcc",
                                           "unknown",    "fpc-member", "bsys"};
  return kind >= 0 && kind < 7 ? kNames[kind] : "unknown";
}

}  // namespace zel_tool
