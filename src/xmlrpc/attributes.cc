// Attribute texts, namespace declarations and attribute lookups.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/insist.h"
#include "xmlrpc/xmlrpc_internal.h"

namespace zel::xmlrpc {
namespace {

// Builds attribute texts of the form name="value", looks attributes up in lists, edits attribute
// text and writes items back out as XML. The builders all end in attribute_v(), which formats and
// escapes the value and stores the result in a block taken from mgmt_get_rolling_buffer(). Callers
// therefore do not free the text, and must use or copy it before a later call is given the same
// block. The lookups and the tag comparison allocate nothing and work on the caller's strings.
constexpr xml_attr_t kDisplay = {"norvo:display", XML_TYPE_STRING};
constexpr xml_attr_t kIndent = {"norvo:indent", XML_TYPE_INT};
constexpr xml_attr_t kEmit = {"norvo:emit", XML_TYPE_STRING};
constexpr xml_attr_t kFormat = {"norvo:format", XML_TYPE_STRING};
constexpr xml_attr_t kStyle = {"norvo:style", XML_TYPE_STRING};
constexpr xml_attr_t kCelsius = {"norvo:celsius", XML_TYPE_UINT};
constexpr xml_attr_t kMemoryPages = {"norvo:memorypages", XML_TYPE_INT64};
constexpr xml_attr_t kMicroseconds = {"norvo:microseconds", XML_TYPE_UINT};
constexpr xml_attr_t kMarked = {"norvo:marked", XML_TYPE_STRING};
constexpr xml_attr_t kSeconds = {"norvo:seconds", XML_TYPE_UINT};
constexpr xml_attr_t kXmlns = {"xmlns", XML_TYPE_STRING};
constexpr xml_attr_t kSchemaLocation = {"schemaLocation", XML_TYPE_STRING};

constexpr char kSchemaDir[] = "norvo/";
constexpr size_t kNameSize = 1024;

// A null FMT selects the default format for the record's type, so the argument must then have
// exactly the type that format expects. A type outside the table gives an empty value. Answers
// null when memory runs out.
const char* attribute_v(const xml_attr_t* attr, const char* fmt, va_list ap) {
  if (fmt == nullptr) fmt = attr->xa_type < XML_FORMATS_COUNT ? xml_formats[attr->xa_type] : "";
  Text value;
  value.vappendf(fmt, ap);
  value.escape(true);
  if (value.failed()) return nullptr;

  size_t name_len = strlen(attr->xa_name);
  // The 4 extra bytes are the '=', two quotes and the terminator: xmlns="abc" needs 5 + 3 + 4 =
  // 12.
  size_t need = name_len + value.size() + 4;
  char** slot = mgmt_get_rolling_buffer();
  // The slot is updated only after realloc() succeeds; on failure it still holds its old, valid
  // block.
  char* buf = static_cast<char*>(realloc(*slot, need));
  if (buf == nullptr) return nullptr;
  *slot = buf;
  snprintf(buf, need, "%s=\"%s\"", attr->xa_name, value.c_str());
  return buf;
}

const char* attribute(const xml_attr_t* attr, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const char* text = attribute_v(attr, fmt, ap);
  va_end(ap);
  return text;
}

// The schema location of namespace NS: "norvo/" and NS without its base.
void schema_location(char* buf, size_t buflen, const char* ns) {
  ZEL_INSIST(kHeaderSource, buf && ns && buflen);
  Uri base = norvo_namespace_base();
  size_t prefix_len = strlen(base.text);
  size_t slen = strlen(ns);
  // A shorter NS would make ns + prefix_len point past its end. Only the length is compared here,
  // so the caller must pass a namespace that begins with the base.
  ZEL_INSIST(kHeaderSource, slen >= prefix_len);
  snprintf(buf, buflen, "%s%s.xsd", kSchemaDir, ns + prefix_len);
}

// Name part of an attribute name, after its namespace prefix.
const char* local_name(const char* name) {
  const char* colon = strchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace
}  // namespace zel::xmlrpc

using namespace zel::xmlrpc;

extern "C" {

ZEL_EXPORT const char* xml_attribute(const xml_attr_t* attr, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const char* text = attribute_v(attr, fmt, ap);
  va_end(ap);
  return text;
}

ZEL_EXPORT const char* xml_attr_display(const char* text) {
  return attribute(&kDisplay, "%s", text);
}

ZEL_EXPORT const char* xml_attr_indent(int indent) { return attribute(&kIndent, "%d", indent); }

ZEL_EXPORT const char* xml_attr_emit(void) { return attribute(&kEmit, "%s", "emit"); }

ZEL_EXPORT const char* xml_attr_format(const char* text) {
  return attribute(&kFormat, "%s", text);
}

ZEL_EXPORT const char* xml_attr_style(const char* text) { return attribute(&kStyle, "%s", text); }

ZEL_EXPORT const char* xml_attr_celsius(unsigned int degrees) {
  return attribute(&kCelsius, "%u", degrees);
}

ZEL_EXPORT const char* xml_attr_celsius_float_1_decimal(float degrees) {
  // The explicit format overrides the record's unsigned type: 36.64 becomes "36.6" here and
  // "36.64" in the variant with two decimals.
  return attribute(&kCelsius, "%.1f", static_cast<double>(degrees));
}

ZEL_EXPORT const char* xml_attr_celsius_float_2_decimal(float degrees) {
  return attribute(&kCelsius, "%.2f", static_cast<double>(degrees));
}

ZEL_EXPORT const char* xml_attr_mempages(int64_t pages) {
  // The record's default format for 64-bit values.
  return attribute(&kMemoryPages, nullptr, static_cast<long long>(pages));
}

ZEL_EXPORT const char* xml_attr_microseconds(unsigned int usec) {
  return attribute(&kMicroseconds, "%u", usec);
}

ZEL_EXPORT const char* xml_attr_marked(void) { return attribute(&kMarked, "%s", "marked"); }

ZEL_EXPORT const char* xml_attr_seconds(unsigned int sec) {
  return attribute(&kSeconds, "%u", sec);
}

ZEL_EXPORT const char* xml_attr_xmlns(const char* uri) { return attribute(&kXmlns, "%s", uri); }

ZEL_EXPORT const char* xml_attr_named_xmlns(const char* uri, const char* prefix) {
  char name[kNameSize];
  // A prefix of up to 1017 characters fits beside "xmlns:" and the terminator; a longer one is
  // cut.
  snprintf(name, sizeof name, "%s:%s", "xmlns", prefix);
  xml_attr_t attr = {name, XML_TYPE_STRING};
  // The record and its name live on this stack frame, which is enough because attribute_v() copies
  // the name into its result.
  return attribute(&attr, "%s", uri);
}

ZEL_EXPORT const char* xml_attr_schema_location(const char* ns) {
  char location[kNameSize];
  schema_location(location, sizeof location, ns);
  // The value is a pair, the namespace and its schema file, separated by a space.
  return attribute(&kSchemaLocation, "%s %s", ns, location);
}

ZEL_EXPORT const char* xml_get_attribute(const xml_attr_pair_t* list, const char* name) {
  // The list ends at the entry with a null name, and a null list counts as empty. The first match
  // wins, and the answer points into the list.
  for (const xml_attr_pair_t* p = list; p != nullptr && p->xap_name != nullptr; ++p)
    if (strcmp(p->xap_name, name) == 0) return p->xap_value;
  return nullptr;
}

// NAME is given without a prefix: "id" matches both "id" and "a:id", whichever comes first in the
// list.
ZEL_EXPORT const char* xml_get_ns_attribute(const xml_attr_pair_t* list, const char* name) {
  for (const xml_attr_pair_t* p = list; p != nullptr && p->xap_name != nullptr; ++p)
    if (strcmp(local_name(p->xap_name), name) == 0) return p->xap_value;
  return nullptr;
}

// Removes the default namespace declaration from TEXT in place, if VALUE is null or equals the
// declared value byte for byte. TEXT itself is always the answer, unchanged when nothing matches
// or the attributes cannot be parsed.
ZEL_EXPORT char* xml_attr_strip_xmlns_namespace(char* text, const char* value) {
  static constexpr char kName[] = "xmlns";
  static constexpr size_t kNameLen = sizeof kName - 1;
  // Only a quick way out: the substring may also sit in a value or in xmlns:a, so the loop below
  // walks attribute by attribute and compares whole names.
  if (text == nullptr || strstr(text, kName) == nullptr) return text;

  // Each attribute is NAME, '=' and a quoted value; XML allows white space
  // on both sides of the '='.
  auto value_start = [](char* eq) -> char* {
    char* q = eq + 1;
    while (is_space(*q)) ++q;
    return *q == '"' || *q == '\'' ? q : nullptr;
  };
  char* p = text;
  char* start = nullptr;
  char* open = nullptr;
  for (;;) {
    while (is_space(*p)) ++p;
    if (*p == '\0') return text;
    char* eq = strchr(p, '=');
    if (eq == nullptr) return text;
    char* quote = value_start(eq);
    if (quote == nullptr) return text;
    char* name_end = eq;
    while (name_end > p && is_space(name_end[-1])) --name_end;
    if (name_end - p == static_cast<ptrdiff_t>(kNameLen) && strncmp(p, kName, kNameLen) == 0) {
      start = p;
      open = quote;
      break;
    }
    // The value ends at the same kind of quote that opened it, so the other kind may appear
    // inside.
    char* close = strchr(quote + 1, *quote);
    if (close == nullptr) return text;
    p = close + 1;
  }

  char* close = strchr(open + 1, *open);
  if (close == nullptr) return text;
  ++open;
  if (value != nullptr && (strlen(value) != static_cast<size_t>(close - open) ||
                           strncmp(open, value, close - open) != 0))
    return text;

  // Takes one preceding space along, so a="1" xmlns="u" b="2" becomes a="1" b="2". At the start of
  // the text there is none to take, and the space after the declaration stays.
  char* to = (start > text && start[-1] == ' ') ? start - 1 : start;
  // The ranges overlap, hence memmove(); the extra byte moves the terminator.
  memmove(to, close + 1, strlen(close + 1) + 1);
  return text;
}

// Only the prefixes norvo and xnm are ignored: "xnm:error" equals "error", but "a:error" does not.
// NAME must come without either of the two.
ZEL_EXPORT int xml_tag_equal(const char* tag, const char* name) {
  const char* colon = strchr(tag, ':');
  if (colon != nullptr) {
    size_t n = colon - tag;
    if ((n == 5 && strncmp(tag, "norvo", 5) == 0) || (n == 3 && strncmp(tag, "xnm", 3) == 0))
      return strcmp(colon + 1, name) == 0;
  }
  return strcmp(tag, name) == 0;
}

// Writes one item back out by its type number. Answers 0 for a type handled here, and 1 with
// nothing sent for others, so the caller can deal with those. ATTRS goes out as it is and must
// already be formatted and escaped.
ZEL_EXPORT int xml_put_namespace(void* peer, const char* name, int type, const char* prefix,
                                 const char* attrs) {
  switch (type) {
    case 3:
      if (prefix != nullptr && attrs != nullptr)
        xml_send(peer, XML_SEND_NEWLINE, "<%s:%s %s>", prefix, name, attrs);
      else if (prefix != nullptr)
        xml_send(peer, XML_SEND_NEWLINE, "<%s:%s>", prefix, name);
      else if (attrs != nullptr)
        xml_send(peer, XML_SEND_NEWLINE, "<%s %s>", name, attrs);
      else
        xml_send(peer, XML_SEND_NEWLINE, "<%s>", name);
      return 0;
    case 4:
      // Text items arrive unescaped from the input match: escape them again
      // so that they stay text.
      xml_send(peer, XML_SEND_ESCAPE | XML_SEND_NEWLINE, "%s", name);
      return 0;
    case 5:
      if (prefix != nullptr)
        xml_send(peer, XML_SEND_NEWLINE, "</%s:%s>", prefix, name);
      else
        xml_send(peer, XML_SEND_NEWLINE, "</%s>", name);
      return 0;
    case 6:
      xml_send_comment(peer, XML_SEND_ESCAPE | XML_SEND_NEWLINE, "%s", name);
      return 0;
    case 8:
      xml_send(peer, XML_SEND_NEWLINE, "<%s/>", name);
      return 0;
    default:
      return 1;
  }
}

}  // extern "C"
