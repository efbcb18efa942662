// The operating system's tag table: the element names of the management
// schema, by position.
#include <zel/os_xml.h>

#include <cstddef>
#include <string_view>

namespace zel::os {
namespace {

// Pairs an element with its index in odl_ui_tags. The order of the entries has no meaning, because
// entry_at searches by position.
struct TagEntry {
  int position;
  xml_tag_t tag;
};

constexpr uint16_t kEmpty = XML_TAG_EMPTY;
constexpr uint16_t kInstance = XML_TAG_LIST_INSTANCE;

// To add an element, give it a position and a name that no other entry uses. Positions without an
// entry need no mention here, since entry_at fills them with kUndefined.
constexpr TagEntry kTagEntries[] = {
    {ODL_TAG_INTERFACE_INFORMATION, {"interface-information", XML_TYPE_NONE, 0}},
    {ODL_TAG_PHYSICAL_INTERFACE, {"physical-interface", XML_TYPE_NONE, kInstance}},
    {ODL_TAG_NAME, {"name", XML_TYPE_STRING, 0}},
    {ODL_TAG_OPER_STATUS, {"oper-status", XML_TYPE_STRING, 0}},
    {ODL_TAG_SPEED, {"speed", XML_TYPE_UINT, 0}},
    {ODL_TAG_INPUT_PACKETS, {"input-packets", XML_TYPE_UINT64, 0}},
    {ODL_TAG_LOGICAL_INTERFACE, {"logical-interface", XML_TYPE_NONE, kInstance}},
    {ODL_TAG_DISABLED, {"disabled", XML_TYPE_STRING, kEmpty}},

    // NETCONF rpc-error and its children.
    {ODL_TAG_BAD_ATTRIBUTE, {"bad-attribute", XML_TYPE_STRING, 0}},
    {ODL_TAG_BAD_ELEMENT, {"bad-element", XML_TYPE_STRING, 0}},
    {ODL_TAG_BAD_NAMESPACE, {"bad-namespace", XML_TYPE_STRING, 0}},
    {ODL_TAG_ERR_ELEMENT, {"err-element", XML_TYPE_STRING, 0}},
    {ODL_TAG_ERROR_APP_TAG, {"error-app-tag", XML_TYPE_STRING, 0}},
    {ODL_TAG_ERROR_INFO, {"error-info", XML_TYPE_NONE, 0}},
    {ODL_TAG_ERROR_MESSAGE, {"error-message", XML_TYPE_STRING, 0}},
    {ODL_TAG_ERROR_PATH, {"error-path", XML_TYPE_STRING, 0}},
    {ODL_TAG_ERROR_SEVERITY, {"error-severity", XML_TYPE_STRING, 0}},
    {ODL_TAG_ERROR_TAG, {"error-tag", XML_TYPE_STRING, 0}},
    {ODL_TAG_ERROR_TYPE, {"error-type", XML_TYPE_STRING, 0}},
    {ODL_TAG_NOOP_ELEMENT, {"noop-element", XML_TYPE_STRING, 0}},
    {ODL_TAG_OK_ELEMENT, {"ok-element", XML_TYPE_STRING, 0}},
    {ODL_TAG_RPC_ERROR, {"rpc-error", XML_TYPE_NONE, 0}},
    {ODL_TAG_RPC_REPLY, {"rpc-reply", XML_TYPE_NONE, 0}},
    {ODL_TAG_SESSION_ID, {"session-id", XML_TYPE_INT, 0}},

    // Management error and warning reports.
    {ODL_TAG_XNM_ERROR, {"error", XML_TYPE_NONE, 0}},
    {ODL_TAG_XNM_WARNING, {"warning", XML_TYPE_NONE, 0}},
    {ODL_TAG_MESSAGE, {"message", XML_TYPE_STRING, 0}},
    {ODL_TAG_PARSE, {"parse", XML_TYPE_STRING, kEmpty}},
    {ODL_TAG_SOURCE_DAEMON, {"source-daemon", XML_TYPE_STRING, 0}},
    {ODL_TAG_FILENAME, {"filename", XML_TYPE_STRING, 0}},
    {ODL_TAG_LINE_NUMBER, {"line-number", XML_TYPE_STRING, 0}},
    {ODL_TAG_COLUMN, {"column", XML_TYPE_STRING, 0}},
    {ODL_TAG_TOKEN, {"token", XML_TYPE_STRING, 0}},
    {ODL_TAG_EDIT_PATH, {"edit-path", XML_TYPE_STRING, 0}},
    {ODL_TAG_STATEMENT, {"statement", XML_TYPE_STRING, 0}},
    {ODL_TAG_DETAIL, {"detail", XML_TYPE_NONE, 0}},
    {ODL_TAG_DETAIL_TEXT, {"detail-text", XML_TYPE_STRING, 0}},

    // Reply framing.
    {ODL_TAG_STRUCTURED_OUTPUT, {"structured-output", XML_TYPE_NONE, 0}},
    {ODL_TAG_OUTPUT, {"output", XML_TYPE_NONE, 0}},

    // Version reports and progress.
    {ODL_TAG_SOFTWARE_INFORMATION, {"software-information", XML_TYPE_NONE, 0}},
    {ODL_TAG_VERSION_INFORMATION, {"version-information", XML_TYPE_NONE, 0}},
    {ODL_TAG_COMPONENT_NAME, {"component-name", XML_TYPE_STRING, 0}},
    {ODL_TAG_INTERFACE_NAME, {"interface-name", XML_TYPE_STRING, 0}},
    {ODL_TAG_MAJOR_RELEASE, {"major-release", XML_TYPE_INT, 0}},
    {ODL_TAG_MINOR_RELEASE, {"minor-release", XML_TYPE_INT, 0}},
    {ODL_TAG_RELEASE_TYPE, {"release-type", XML_TYPE_STRING, 0}},
    {ODL_TAG_RELEASE_NUMBER, {"release-number", XML_TYPE_INT, 0}},
    {ODL_TAG_ADDITIONAL_RELEASE_NUMBER, {"additional-release-number", XML_TYPE_INT, 0}},
    {ODL_TAG_BUILDER, {"builder", XML_TYPE_STRING, 0}},
    {ODL_TAG_BUILD_DATE, {"build-date", XML_TYPE_STRING, 0}},
    {ODL_TAG_RELEASE, {"release", XML_TYPE_STRING, 0}},
    {ODL_TAG_BUILD_HOST, {"build-host", XML_TYPE_STRING, 0}},
    {ODL_TAG_BUILD_DIRECTORY, {"build-directory", XML_TYPE_STRING, 0}},
    {ODL_TAG_PROGRESS_INDICATOR, {"progress-indicator", XML_TYPE_NONE, 0}},
    {ODL_TAG_TIMESTAMP, {"timestamp", XML_TYPE_STRING, 0}},
};

// Fills the gaps of the table, so that an index without an entry still yields a printable name
// instead of a null pointer.
constexpr xml_tag_t kUndefined = {"undefined", XML_TYPE_NONE, 0};

// A linear search for each of the 830 positions, affordable because the constinit table below
// forces it to run while compiling. The first match wins, which is unambiguous only because
// entries_are_sound refuses duplicate positions.
constexpr xml_tag_t entry_at(int position) {
  for (const TagEntry& e : kTagEntries)
    if (e.position == position) return e.tag;
  return kUndefined;
}

// Compares every entry with every other one during compilation. The first broken rule answers
// false and fails the assertion below, so a bad entry cannot reach a running program.
constexpr bool entries_are_sound() {
  for (const TagEntry& a : kTagEntries) {
    // Position 0 is refused, so odl_ui_tags[0] is always kUndefined. An entry at or past the count
    // would otherwise be dropped silently, as no slot ever asks for it.
    if (a.position < 1 || a.position >= ODL_UI_TAGS_COUNT) return false;
    // Takes XML_TYPE_UINT64 as the highest type number; a type numbered above it needs this bound
    // raised.
    if (a.tag.xt_type > XML_TYPE_UINT64) return false;
    // A value element cannot be a list instance; an always-empty element
    // is a value element without a value, never a container (it is never
    // closed).
    if (a.tag.xt_type != XML_TYPE_NONE && (a.tag.xt_flags & kInstance)) return false;
    if (a.tag.xt_type == XML_TYPE_NONE && (a.tag.xt_flags & kEmpty)) return false;
    // The address test keeps an entry from clashing with itself. Names are compared as string_view
    // because comparing the char pointers would compare addresses, not text.
    for (const TagEntry& b : kTagEntries)
      if (&a != &b && (a.position == b.position ||
                       std::string_view(a.tag.xt_name) == std::string_view(b.tag.xt_name)))
        return false;
  }
  return true;
}
static_assert(entries_are_sound(), "tag entries: position out of range, duplicate or bad kind");
// The initialiser covers 8 * 100 + 3 * 10 = 830 positions. With a larger count and the same
// initialiser, the extra elements would be zeroed instead of holding kUndefined, so both must
// change together.
static_assert(ODL_UI_TAGS_COUNT == 830, "the table initialiser below lists 830 entries");

}  // namespace
}  // namespace zel::os

// Qualified from the global scope because the macros are used outside the namespace that holds
// entry_at.
#define ZEL_TAG1(n) ::zel::os::entry_at(n)
// Expands to ten neighbouring positions: ZEL_TAG10(82) gives 820 to 829. The parentheses around n
// matter, since ZEL_TAG100 passes sums such as (7) * 10 + 3, which must become 730 and not 7 * 10
// + 3 * 10.
#define ZEL_TAG10(n)                                                                    \
  ZEL_TAG1((n) * 10 + 0), ZEL_TAG1((n) * 10 + 1), ZEL_TAG1((n) * 10 + 2),              \
      ZEL_TAG1((n) * 10 + 3), ZEL_TAG1((n) * 10 + 4), ZEL_TAG1((n) * 10 + 5),          \
      ZEL_TAG1((n) * 10 + 6), ZEL_TAG1((n) * 10 + 7), ZEL_TAG1((n) * 10 + 8),          \
      ZEL_TAG1((n) * 10 + 9)
// Expands to a hundred neighbouring positions through ten blocks of ten: ZEL_TAG100(7) runs from
// 700 to 799.
#define ZEL_TAG100(n)                                                                   \
  ZEL_TAG10((n) * 10 + 0), ZEL_TAG10((n) * 10 + 1), ZEL_TAG10((n) * 10 + 2),           \
      ZEL_TAG10((n) * 10 + 3), ZEL_TAG10((n) * 10 + 4), ZEL_TAG10((n) * 10 + 5),       \
      ZEL_TAG10((n) * 10 + 6), ZEL_TAG10((n) * 10 + 7), ZEL_TAG10((n) * 10 + 8),       \
      ZEL_TAG10((n) * 10 + 9)

extern "C" {

// Element i is entry_at(i), so the blocks must stay in ascending order without a gap; a block left
// out or swapped would shift names to wrong positions. Eight hundreds reach 799 and the tens 80 to
// 82 add 800 to 829.
constinit const xml_tag_t odl_ui_tags[ODL_UI_TAGS_COUNT] = {
    ZEL_TAG100(0), ZEL_TAG100(1), ZEL_TAG100(2), ZEL_TAG100(3), ZEL_TAG100(4),
    ZEL_TAG100(5), ZEL_TAG100(6), ZEL_TAG100(7), ZEL_TAG10(80), ZEL_TAG10(81),
    ZEL_TAG10(82),
};

// Positions in odl_ui_tags of the elements that report an error or a warning. The list has no
// separate length: a reader stops at -1, which cannot be a position because entries start at 1.
constinit const int xml_error_tags[] = {
    ODL_TAG_XNM_ERROR,
    ODL_TAG_XNM_WARNING,
    ODL_TAG_RPC_ERROR,
    -1,
};

}  // extern "C"
