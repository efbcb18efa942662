// A peer of the management XML layer over a file descriptor: expat parses
// what arrives and its events become the layer's items.
#include <zel/xmlreader.h>
#include <zel/xmlrpc.h>

#include <errno.h>
#include <expat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "util/guard.h"

namespace zel::xmlreader {
namespace {

// Turns expat's callbacks into a pull interface: get() hands out one item at a time and reads
// input only when the queue is empty. Each read goes to XML_Parse(), whose callbacks run inside
// that call and append items to queue_ in document order, while character data gathers in text_
// until the next item or the end of input. An item handed out moves from queue_ into the ring
// kept_, which owns the strings the caller points at. Once ended_ is set nothing more is read, but
// items already queued are still delivered.
constexpr size_t kReadSize = 4096;
constexpr char kBreakTarget[] = "break";
constexpr char kEndOfFile[] = "end of file";

// What name holds depends on type: an element's name, escaped text, a comment's body or a
// processing instruction's target. has_attrs decides whether get() answers the attrs string or a
// null pointer.
struct Item {
  int type = 0;
  std::string name;
  bool has_attrs = false;
  std::string attrs;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_blank(const std::string& s) {
  for (char c : s)
    if (!is_blank(c)) return false;
  return true;
}

// In place: an item taken off the queue must not need memory to be kept.
void trim(std::string& s) {
  size_t end = s.size();
  while (end > 0 && is_blank(s[end - 1])) --end;
  size_t start = 0;
  while (start < end && is_blank(s[start])) ++start;
  // The tail goes first, while end still counts from the original front. For " a b \n" end is 4
  // and start is 1, which leaves "a b".
  s.erase(end);
  s.erase(0, start);
}

// TEXT escaped for XML (quotes too when ATTR), through the layer's own
// escaping so that its unescaping restores the text exactly.
std::string escaped(const char* text, bool attr) {
  size_t size = xml_escaped_size(text, attr);
  // A size of 0 is taken to mean that nothing needs escaping, so the text is copied as it is.
  if (size == 0) return text;
  std::string out(size + 1, '\0');
  size_t n = xml_escape(out.data(), out.size(), text, attr);
  out.resize(n);
  return out;
}

// Builds a list such as id="1" name="a&amp;b"; the value is escaped again because expat hands it
// over decoded.
void append_attribute(std::string& out, const char* name, const char* value) {
  if (!out.empty()) out += ' ';
  out += name;
  out += "=\"";
  out += escaped(value, true);
  out += '"';
}

}  // namespace

class Reader {
 public:
  Reader(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}
  ~Reader() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  // Expat holds this object's address as user data and the destructor frees parser_, so a copy
  // would free the parser twice.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool init();
  char* get(int* type, char** attrs, int mode);
  // Reads nothing itself: before the first get() it is false even for an empty input.
  bool eof() const { return ended_ && queue_.empty(); }
  int send(const char* text, size_t len);
  // An orderly end has a message too, and it can be answered while queued items remain.
  const char* error() const { return ended_ ? error_ : nullptr; }

 private:
  static void on_declaration(void* self, const XML_Char* version, const XML_Char* encoding,
                             int standalone);
  static void on_start(void* self, const XML_Char* name, const XML_Char** atts);
  static void on_end(void* self, const XML_Char* name);
  static void on_text(void* self, const XML_Char* s, int len);
  static void on_comment(void* self, const XML_Char* data);
  static void on_pi(void* self, const XML_Char* target, const XML_Char* data);
  static void on_doctype(void* self, const XML_Char* name, const XML_Char* sysid,
                         const XML_Char* pubid, int has_internal_subset);
  static void on_entity_decl(void* self, const XML_Char* name, int is_parameter,
                             const XML_Char* value, int value_length, const XML_Char* base,
                             const XML_Char* system_id, const XML_Char* public_id,
                             const XML_Char* notation);

  // Queues ITEM after the text read before it.  Either both are queued or
  // neither is, so memory running out never leaves half an item behind.
  void push(Item&& item);
  void flush_text();
  void read_more();
  void end_input(const char* why);
  // Runs the work of a parser event: memory running out there stops the
  // parse (expat is C: nothing may unwind through it) and ends the input.
  template <class Work>
  void event(Work&& work) {
    zel::util::guard_or(
        [this] {
          out_of_memory_ = true;
          XML_StopParser(parser_, XML_FALSE);
        },
        work);
  }

  int in_fd_;
  int out_fd_;
  XML_Parser parser_ = nullptr;
  std::deque<Item> queue_;
  std::string text_;  // character data since the last markup
  // Storage behind the pointers get() answers; a slot is reused by the item handed out
  // ZEL_XML_READER_KEEP places later, so longer use needs a copy.
  Item kept_[ZEL_XML_READER_KEEP];
  unsigned next_kept_ = 0;
  bool ended_ = false;
  bool refused_ = false;        // the peer declared an entity
  bool out_of_memory_ = false;  // an event ran out of memory
  char error_[256] = "";
};

bool Reader::init() {
  parser_ = XML_ParserCreate(nullptr);
  if (parser_ == nullptr) return false;
  XML_SetUserData(parser_, this);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 6)
  // Deferring the parse of a token split across reads could hold an item
  // back until more input arrives, which a session may never send.
  XML_SetReparseDeferralEnabled(parser_, XML_FALSE);
#endif
  XML_SetXmlDeclHandler(parser_, on_declaration);
  XML_SetElementHandler(parser_, on_start, on_end);
  XML_SetCharacterDataHandler(parser_, on_text);
  XML_SetCommentHandler(parser_, on_comment);
  XML_SetProcessingInstructionHandler(parser_, on_pi);
  XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
  XML_SetEntityDeclHandler(parser_, on_entity_decl);
  return true;
}

static Item item_of(int type, const char* name) {
  Item item;
  item.type = type;
  item.name = name;
  return item;
}

void Reader::push(Item&& item) {
  flush_text();
  queue_.push_back(std::move(item));
}

void Reader::flush_text() {
  if (text_.empty()) return;
  // The input a&amp;b is gathered as a&b and queued as a&amp;b again. text_ is cleared only after
  // the item is queued, so a failed allocation here does not lose it.
  queue_.push_back(item_of(XML_ITEM_TEXT, escaped(text_.c_str(), false).c_str()));
  text_.clear();
}

void Reader::on_declaration(void* self, const XML_Char* version, const XML_Char* encoding,
                            int standalone) {
  if (version == nullptr) return;  // the text declaration of an entity
  Reader* r = static_cast<Reader*>(self);
  r->event([&] {
    Item item = item_of(XML_ITEM_PI, "xml");
    append_attribute(item.attrs, "version", version);
    if (encoding != nullptr) append_attribute(item.attrs, "encoding", encoding);
    // Expat passes -1 when the declaration has no standalone part.
    if (standalone >= 0) append_attribute(item.attrs, "standalone", standalone ? "yes" : "no");
    item.has_attrs = true;
    r->push(std::move(item));
  });
}

void Reader::on_start(void* self, const XML_Char* name, const XML_Char** atts) {
  Reader* r = static_cast<Reader*>(self);
  r->event([&] {
    Item item = item_of(XML_ITEM_START, name);
    // Names and values alternate up to a null name: two attributes take i through 0 and 2, and the
    // loop stops at 4.
    for (int i = 0; atts[i] != nullptr; i += 2) append_attribute(item.attrs, atts[i], atts[i + 1]);
    item.has_attrs = atts[0] != nullptr;
    r->push(std::move(item));
  });
}

void Reader::on_end(void* self, const XML_Char* name) {
  Reader* r = static_cast<Reader*>(self);
  // The end event of an empty-element tag takes no bytes of its own: its
  // start becomes the empty element.
  if (XML_GetCurrentByteCount(r->parser_) == 0 && r->text_.empty() && !r->queue_.empty() &&
      r->queue_.back().type == XML_ITEM_START && r->queue_.back().name == name) {
    // Both events of <a/> come from one parse call, so its start is still last in the queue and
    // can be changed in place. <a></a> has an end tag of four bytes and gives two items.
    r->queue_.back().type = XML_ITEM_EMPTY;
    return;
  }
  r->event([&] { r->push(item_of(XML_ITEM_END, name)); });
}

void Reader::on_text(void* self, const XML_Char* s, int len) {
  Reader* r = static_cast<Reader*>(self);
  // Expat may split one run of text over several calls, even across reads; appending makes it one
  // item again.
  r->event([&] { r->text_.append(s, static_cast<size_t>(len)); });
}

void Reader::on_comment(void* self, const XML_Char* data) {
  Reader* r = static_cast<Reader*>(self);
  // Queued unescaped, unlike text, because XML does not decode references inside comments.
  r->event([&] { r->push(item_of(XML_ITEM_COMMENT, data)); });
}

void Reader::on_pi(void* self, const XML_Char* target, const XML_Char* data) {
  Reader* r = static_cast<Reader*>(self);
  r->event([&] {
    if (strcmp(target, kBreakTarget) == 0) {
      r->push(item_of(XML_ITEM_BREAK, target));
      return;
    }
    Item item = item_of(XML_ITEM_PI, target);
    if (data != nullptr && *data != '\0') {
      item.attrs = data;
      item.has_attrs = true;
    }
    r->push(std::move(item));
  });
}

void Reader::on_doctype(void* self, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
  Reader* r = static_cast<Reader*>(self);
  r->event([&] { r->push(item_of(XML_ITEM_OTHER, name)); });
}

// The protocol has no use for entities: a declaration ends the input
// rather than let a peer expand text without bound.
void Reader::on_entity_decl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                            const XML_Char*, const XML_Char*, const XML_Char*) {
  Reader* r = static_cast<Reader*>(self);
  // Stopping makes XML_Parse() fail with a general abort code; this flag lets read_more() name the
  // real cause.
  r->refused_ = true;
  XML_StopParser(r->parser_, XML_FALSE);
}

void Reader::end_input(const char* why) {
  ended_ = true;
  snprintf(error_, sizeof error_, "%s", why);
  // Text after the last markup has no later event to push it out, so it is queued here.
  flush_text();
}

// Does one read and one parse. It may add no item, for example when half a tag arrived, so get()
// calls it in a loop.
void Reader::read_more() {
  char buf[kReadSize];
  ssize_t n;
  do {
    n = read(in_fd_, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // Every failure but EINTR ends the input for good, EAGAIN included, so in_fd_ is expected to
    // block.
    end_input(strerror(errno));
    return;
  }
  if (XML_Parse(parser_, buf, static_cast<int>(n), n == 0) == XML_STATUS_OK) {
    if (n == 0) end_input(kEndOfFile);
    return;
  }
  XML_Error code = XML_GetErrorCode(parser_);
  // A session that stops with its root element open ends in order.
  if (n == 0 && code == XML_ERROR_NO_ELEMENTS) {
    // An input without a single byte gets the same code and also ends in order, while one cut off
    // inside a tag gets another code and is reported as an error.
    end_input(kEndOfFile);
    return;
  }
  if (out_of_memory_) {
    end_input(strerror(ENOMEM));
    return;
  }
  char why[256];
  snprintf(why, sizeof why, "line %lu: %s",
           static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_)),
           refused_ ? "entity declarations are not accepted" : XML_ErrorString(code));
  end_input(why);
}

char* Reader::get(int* type, char** attrs, int mode) {
  for (;;) {
    while (queue_.empty()) {
      if (ended_) return nullptr;
      read_more();
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.type == XML_ITEM_TEXT) {
      bool blank = all_blank(item.name);
      if (blank && (mode & XML_GET_SKIP_BLANK)) continue;
      // Blank text that was not skipped stays as it is, since trimming would leave an empty
      // string.
      if (!blank && !(mode & XML_GET_VERBATIM)) trim(item.name);
    }
    // A slot is taken only for an item really handed out, so skipped blanks do not shorten the
    // life of earlier pointers.
    Item& kept = kept_[next_kept_++ % ZEL_XML_READER_KEEP];
    kept = std::move(item);
    if (type != nullptr) *type = kept.type;
    if (attrs != nullptr) *attrs = kept.has_attrs ? kept.attrs.data() : nullptr;
    return kept.name.data();
  }
}

int Reader::send(const char* text, size_t len) {
  if (out_fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  size_t done = 0;
  // send() is tried first because MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of
  // a signal. ENOTSOCK comes before any byte has gone out, so write() can take over from the
  // start.
  bool socket = true;
  while (done < len) {
    ssize_t n = socket ? ::send(out_fd_, text + done, len - done, MSG_NOSIGNAL) : -1;
    if (n < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (!socket) n = write(out_fd_, text + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Either call may take only part of the text. A later failure answers -1 even though earlier
    // bytes have gone out.
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

}  // namespace zel::xmlreader

struct zel_xml_reader {
  zel::xmlreader::Reader reader;
  zel_xml_reader(int in_fd, int out_fd) : reader(in_fd, out_fd) {}
};

namespace {

// PEER must be the handle from zel_xml_reader_open(); a cast from void* cannot check that.
zel::xmlreader::Reader& of(void* peer) { return static_cast<zel_xml_reader*>(peer)->reader; }

}  // namespace

extern "C" {

ZEL_EXPORT zel_xml_reader_t* zel_xml_reader_open(int in_fd, int out_fd) {
  // Only in_fd is checked: with a negative out_fd the reader can still receive, and sending fails
  // with EBADF.
  if (in_fd < 0) {
    errno = EBADF;
    return nullptr;
  }
  return zel::util::guard_or([] { return static_cast<zel_xml_reader_t*>(nullptr); },
                           [&]() -> zel_xml_reader_t* {
                             zel_xml_reader_t* r = new (std::nothrow) zel_xml_reader(in_fd, out_fd);
                             if (r == nullptr || !r->reader.init()) {
                               delete r;
                               // Set after the delete, so that freeing cannot change the errno the
                               // caller sees.
                               errno = ENOMEM;
                               return nullptr;
                             }
                             return r;
                           });
}

// Also frees the strings behind pointers from zel_xml_reader_get(). Neither descriptor is closed;
// both stay with the caller.
ZEL_EXPORT void zel_xml_reader_close(zel_xml_reader_t* reader) { delete reader; }

ZEL_EXPORT char* zel_xml_reader_get(void* peer, int* type, char** attrs, int mode) {
  return zel::util::guard_or([] { return static_cast<char*>(nullptr); },
                           [&] { return of(peer).get(type, attrs, mode); });
}

ZEL_EXPORT int zel_xml_reader_eof(void* peer) { return of(peer).eof() ? 1 : 0; }

ZEL_EXPORT int zel_xml_reader_send(void* peer, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = nullptr;
  int n = vasprintf(&text, fmt, ap);
  va_end(ap);
  if (n < 0) {
    errno = ENOMEM;
    return -1;
  }
  int rc = of(peer).send(text, static_cast<size_t>(n));
  free(text);
  return rc;
}

ZEL_EXPORT const char* zel_xml_reader_error(const zel_xml_reader_t* reader) {
  return reader->reader.error();
}

}  // extern "C"
