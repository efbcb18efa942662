// The formatter path of `zel emit`: the format's printf(1)-style escapes,
// and each conversion fed from the next command-line argument.
#include "emit_render.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include <ka/ka.h>

#include "tool.h"

namespace zel_tool {

namespace {

// Widths and precisions beyond this are refused rather than printed, so
// that one command line cannot ask for gigabytes of padding.
constexpr long kMaxWidth = 4096;

class ArgumentFeeder {
 public:
  ArgumentFeeder(char** args, int count) : args_(args), count_(count) {}

  // The emitter's formatter hook: formats one conversion with the next
  // argument(s).  A call repeated because the result did not fit reuses the
  // result instead of taking more arguments.
  int Format(char* dst, size_t size, const char* conv) {
    if (!retry_) {
      result_.clear();
      if (!Render(conv)) result_.clear();
    }
    retry_ = result_.size() >= size;
    if (size) {
      size_t n = result_.size() < size ? result_.size() : size - 1;
      memcpy(dst, result_.data(), n);
      dst[n] = '\0';
    }
    return static_cast<int>(result_.size());
  }
  void Save() { saved_ = next_; }
  void Restore() { next_ = saved_; }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  int unused() const { return count_ - next_; }

 private:
  const char* Next(const char* conv) {
    if (next_ >= count_) {
      Fail(std::string("missing argument for '") + conv + "'");
      return nullptr;
    }
    return args_[next_++];
  }
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }

  // Prints VALUE with the printf conversion SPEC into result_, whatever
  // its length.
  template <typename T>
  bool Print(const std::string& spec, T value) {
    int need = snprintf(nullptr, 0, spec.c_str(), value);
    if (need < 0) return false;
    result_.resize(static_cast<size_t>(need) + 1);
    snprintf(&result_[0], result_.size(), spec.c_str(), value);
    result_.resize(static_cast<size_t>(need));
    return true;
  }

  // The number a '*' takes from the next argument, or null after a failure.
  bool Star(const char* conv, std::string* spec) {
    const char* a = Next(conv);
    if (!a) return false;
    char* end;
    errno = 0;
    long v = strtol(a, &end, 10);
    if (*a == '\0' || *end || errno) return Fail(std::string("not a number: '") + a + "'"), false;
    if (v > kMaxWidth || v < -kMaxWidth)
      return Fail(std::string("width or precision too large: '") + a + "'"), false;
    *spec += std::to_string(v);
    return true;
  }

  bool Render(const char* conv) {
    // Rebuild the conversion: '*' becomes the next argument, size prefixes
    // are replaced by the width this command passes.
    std::string spec = "%";
    const char* p = conv + 1;
    long digits = 0;  // the number being written, to bound widths
    for (; *p && !strchr("diouxXDOUeEfFgGaAcCsSpm", *p); ++p) {
      bool digit = *p >= '0' && *p <= '9';
      // Digits right after a '*' would join the number it stands for.
      if (digit && p[-1] == '*')
        return Fail(std::string("unsupported conversion '") + conv + "'"), false;
      digits = digit ? digits * 10 + (*p - '0') : 0;
      if (digits > kMaxWidth)
        return Fail(std::string("width or precision too large in '") + conv + "'"), false;
      if (*p == '*') {
        if (!Star(conv, &spec)) return false;
      } else if (strchr("0123456789.-+ #'", *p)) {
        spec += *p;
      } else if (!strchr("hljtzqL", *p)) {
        // Anything else (a '$' position, say) could make printf read
        // arguments this command never passes.
        return Fail(std::string("unsupported conversion '") + conv + "'"), false;
      }
    }
    char type = *p;
    switch (type) {
      case 'd':
      case 'i':
      case 'D': {
        const char* a = Next(conv);
        if (!a) return false;
        char* end;
        errno = 0;
        long long v = strtoll(a, &end, 0);
        if (*a == '\0' || *end || errno)
          return Fail(std::string("not a number: '") + a + "'"), false;
        return Print(spec + "lld", v);
      }
      case 'o':
      case 'u':
      case 'x':
      case 'X':
      case 'O':
      case 'U': {
        const char* a = Next(conv);
        if (!a) return false;
        char* end;
        errno = 0;
        unsigned long long v = strtoull(a, &end, 0);
        if (*a == '\0' || *a == '-' || *end || errno) {
          return Fail(std::string("not an unsigned number: '") + a + "'"), false;
        }
        spec += "ll";
        spec += type == 'O' ? 'o' : type == 'U' ? 'u' : type;
        return Print(spec, v);
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        const char* a = Next(conv);
        if (!a) return false;
        char* end;
        errno = 0;
        double v = strtod(a, &end);
        if (*a == '\0' || *end || errno)
          return Fail(std::string("not a number: '") + a + "'"), false;
        return Print(spec + type, v);
      }
      case 'c':
      case 'C': {
        const char* a = Next(conv);
        if (!a) return false;
        if (strlen(a) != 1) return Fail(std::string("not one character: '") + a + "'"), false;
        return Print(spec + 'c', a[0]);
      }
      case 'p': {
        const char* a = Next(conv);
        if (!a) return false;
        char* end;
        errno = 0;
        unsigned long long v = strtoull(a, &end, 0);
        if (*a == '\0' || *end || errno)
          return Fail(std::string("not an address: '") + a + "'"), false;
        return Print(spec + 'p', reinterpret_cast<void*>(v));
      }
      case 's':
      case 'S': {
        const char* a = Next(conv);
        if (!a) return false;
        return Print(spec + 's', a);
      }
      case 'm':
        result_ = strerror(errno);
        return true;
      default:
        return Fail(std::string("unsupported conversion '") + conv + "'"), false;
    }
  }

  char** args_;
  int count_;
  int next_ = 0;
  int saved_ = 0;
  bool retry_ = false;
  std::string result_;
  std::string error_;
};

ArgumentFeeder* g_feeder;

int Formatter(ka_handle_t*, char* dst, size_t size, const char* fmt, va_list) {
  return g_feeder->Format(dst, size, fmt);
}

void Checkpoint(ka_handle_t*, va_list, int restore) {
  if (restore)
    g_feeder->Restore();
  else
    g_feeder->Save();
}

int Collect(void* opaque, const char* text) {
  static_cast<std::string*>(opaque)->append(text);
  return 0;
}

// FORMAT with its backslash escapes replaced; other backslashes stay.
std::string unescape_impl(const char* format) {
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] != '\\' || p[1] == '\0') {
      out += *p;
      continue;
    }
    switch (p[1]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += *p; continue;
    }
    ++p;
  }
  return out;
}

// The first field format of FORMAT ("%99999s", in a descriptor after its
// "/") whose width or precision is beyond the bound; empty when none is.
std::string overlong_conversion(const std::string& format) {
  bool in_field = false, in_format = false;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (!in_field) {
      in_field = c == '{';
      in_format = false;
      continue;
    }
    if (c == '}') {
      in_field = false;
    } else if (c == '/') {
      in_format = true;
    } else if (in_format && c == '%') {
      size_t at = i + 1;
      while (at < format.size() && strchr("-+ #0'", format[at])) ++at;
      for (int part = 0; part < 2; ++part) {
        long n = 0;
        while (at < format.size() && isdigit(static_cast<unsigned char>(format[at]))) {
          n = n * 10 + (format[at++] - '0');
          if (n > kMaxWidth) {
            size_t end = format.find_first_of("}%", at);
            return format.substr(i, end == std::string::npos ? std::string::npos : end - i);
          }
        }
        if (part == 0 && at < format.size() && format[at] == '.') ++at;
      }
    }
  }
  return "";
}

}  // namespace

std::string unescape_format(const char* format) { return unescape_impl(format); }

EmitResult render_emit(const std::string& format, const std::vector<const char*>& containers,
                       const char* instance, char** args, int count) {
  EmitResult r;
  std::string overlong = overlong_conversion(format);
  if (!overlong.empty()) {
    r.error = "width or precision too large in '" + overlong + "'";
    return r;
  }
  ArgumentFeeder feeder(args, count);
  g_feeder = &feeder;
  ka_set_writer(nullptr, &r.out, Collect, nullptr, nullptr);
  ka_set_formatter(nullptr, Formatter, Checkpoint);
  ka_set_flags(nullptr, KA_FLAG_NO_VA_ARG | KA_FLAG_WARN);
  ka_clear_flags(nullptr, KA_FLAG_FLUSH_LINE);
  auto render = [&] {
    for (const char* c : containers) ka_open_container(c);
    if (instance != nullptr) {
      ka_open_list(instance);
      ka_open_instance(instance);
    }
    int rc = ka_emit(format.c_str());
    ka_finish();
    return rc;
  };
  // An encoder plug-in writes on standard output itself; what it wrote is
  // kept until the arguments are known to be good.
  int rc = 0;
  if (ka_get_style(nullptr) == KA_STYLE_ENCODER) {
    std::string written;
    rc = capture_fd(STDOUT_FILENO, render, &written);
    r.out += written;
  } else {
    rc = render();
  }
  ka_set_formatter(nullptr, nullptr, nullptr);
  g_feeder = nullptr;
  r.status = 2;
  if (rc < 0) {
    r.error = "invalid format: '" + format + "'";
  } else if (feeder.failed()) {
    r.error = feeder.error();
  } else if (feeder.unused() > 0) {
    r.error = std::to_string(feeder.unused()) + " argument(s) left over";
  } else {
    r.status = 0;
    // Whatever the style, the output ends its last line.
    if (!r.out.empty() && r.out.back() != '\n') r.out += '\n';
  }
  return r;
}

}  // namespace zel_tool
