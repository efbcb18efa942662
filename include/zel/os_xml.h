/*
 * libzel platform layer: XML support of the operating system.
 *
 * The management XML layer (<zel/xmlrpc.h>) names every element it writes
 * by a pointer into the operating system's tag table, escapes and parses
 * text with the helpers below, and builds attribute texts in the rolling
 * buffers of the management library.
 *
 * Conventions:
 *  - The tag table and the error tag list are constant process-wide data.
 *  - Texts are NUL-terminated; sizes count characters without the NUL.
 *  - Nothing here allocates except the rolling buffers, which the caller
 *    may grow with realloc and never frees.
 */
#ifndef ZEL_OS_XML_H
#define ZEL_OS_XML_H

#include <stddef.h>
#include <stdint.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

/*
 * Tag record: one element of the management schema.  The value type
 * indexes xml_formats (<zel/xmlrpc.h>): it gives the default format of the
 * element's value and, when non-zero, makes the element a value (leaf)
 * element.  Records with type 0 are containers, or list instances when
 * they carry XML_TAG_LIST_INSTANCE.
 */
typedef struct xml_tag_s {
  const char *xt_name;  /* element name */
  uint16_t xt_type;     /* XML_TYPE_* */
  uint16_t xt_flags;    /* XML_TAG_* */
} xml_tag_t;

/* Value types (indices into xml_formats). */
#define XML_TYPE_NONE 0   /* ""    no value: a container */
#define XML_TYPE_INT 1    /* "%d"  */
#define XML_TYPE_UINT 2   /* "%u"  */
#define XML_TYPE_STRING 3 /* "%s"  */
#define XML_TYPE_INT64 4  /* "%qd" */
#define XML_TYPE_UINT64 5 /* "%qu" */

/* Tag flags.  Always-empty elements are value elements (non-zero type)
 * that never carry a value: they are opened and never closed. */
#define XML_TAG_EMPTY 0x4          /* the element is always empty */
#define XML_TAG_LIST_INSTANCE 0x80 /* one instance of a list */

/*
 * The tag table.  Entry n is the n-th record; positions that name nothing
 * hold the record "undefined" (type 0, no flags).  The positions the
 * management layer relies on are named below.
 */
#define ODL_UI_TAGS_COUNT 830
ZEL_EXPORT extern const xml_tag_t odl_ui_tags[ODL_UI_TAGS_COUNT];

/* A few general entries for daemons' own replies. */
#define ODL_TAG_INTERFACE_INFORMATION 1 /* container */
#define ODL_TAG_PHYSICAL_INTERFACE 2    /* list instance */
#define ODL_TAG_NAME 3                  /* text */
#define ODL_TAG_OPER_STATUS 4           /* text */
#define ODL_TAG_SPEED 5                 /* unsigned */
#define ODL_TAG_INPUT_PACKETS 6         /* 64-bit unsigned */
#define ODL_TAG_LOGICAL_INTERFACE 7     /* list instance */
#define ODL_TAG_DISABLED 8              /* always empty */

/* NETCONF (RFC 6241) error reporting. */
#define ODL_TAG_BAD_ATTRIBUTE 36
#define ODL_TAG_BAD_ELEMENT 37
#define ODL_TAG_BAD_NAMESPACE 38
#define ODL_TAG_ERR_ELEMENT 207
#define ODL_TAG_ERROR_APP_TAG 210
#define ODL_TAG_ERROR_INFO 211
#define ODL_TAG_ERROR_MESSAGE 212
#define ODL_TAG_ERROR_PATH 213
#define ODL_TAG_ERROR_SEVERITY 214
#define ODL_TAG_ERROR_TAG 215
#define ODL_TAG_ERROR_TYPE 216
#define ODL_TAG_NOOP_ELEMENT 436
#define ODL_TAG_OK_ELEMENT 442
#define ODL_TAG_RPC_ERROR 603
#define ODL_TAG_RPC_REPLY 604
#define ODL_TAG_SESSION_ID 640

/* Management ("xnm") error and warning reports. */
#define ODL_TAG_XNM_ERROR 824
#define ODL_TAG_XNM_WARNING 825
#define ODL_TAG_MESSAGE 386     /* also the message of a progress report */
#define ODL_TAG_PARSE 476       /* empty marker: the error is a parse error */
#define ODL_TAG_SOURCE_DAEMON 660
#define ODL_TAG_FILENAME 271
#define ODL_TAG_LINE_NUMBER 352
#define ODL_TAG_COLUMN 76
#define ODL_TAG_TOKEN 741
#define ODL_TAG_EDIT_PATH 200
#define ODL_TAG_STATEMENT 670
#define ODL_TAG_DETAIL 566      /* detail of a daemon error */
#define ODL_TAG_DETAIL_TEXT 132

/* Reply framing. */
#define ODL_TAG_STRUCTURED_OUTPUT 447 /* wrapper of emitter-mode replies */
#define ODL_TAG_OUTPUT 450

/* Version reports and progress. */
#define ODL_TAG_SOFTWARE_INFORMATION 781 /* list of version reports */
#define ODL_TAG_VERSION_INFORMATION 782
#define ODL_TAG_COMPONENT_NAME 106
#define ODL_TAG_INTERFACE_NAME 639
#define ODL_TAG_MAJOR_RELEASE 376
#define ODL_TAG_MINOR_RELEASE 387
#define ODL_TAG_RELEASE_TYPE 572
#define ODL_TAG_RELEASE_NUMBER 50
#define ODL_TAG_ADDITIONAL_RELEASE_NUMBER 663
#define ODL_TAG_BUILDER 52
#define ODL_TAG_BUILD_DATE 47
#define ODL_TAG_RELEASE 571
#define ODL_TAG_BUILD_HOST 49
#define ODL_TAG_BUILD_DIRECTORY 48
#define ODL_TAG_PROGRESS_INDICATOR 537
#define ODL_TAG_TIMESTAMP 737

/* Positions of the error and warning elements, ended by -1. */
ZEL_EXPORT extern const int xml_error_tags[];

/*
 * Escaping.  Text mode escapes '&', '<' and '>'; attribute mode (ATTR
 * non-zero) also '"'.
 *  xml_escaped_size  length of the escaped form of SRC, or 0 when nothing
 *                    in SRC needs escaping.
 *  xml_escape        writes the escaped form of SRC into DST of SIZE bytes
 *                    (always terminated when SIZE > 0; an entity is never
 *                    cut) and returns the length written.
 */
ZEL_EXPORT size_t xml_escaped_size(const char *src, int attr);
ZEL_EXPORT size_t xml_escape(char *dst, size_t size, const char *src,
                             int attr);

/*
 * Replaces, in place, the entities of the first LEN characters of TEXT
 * (&lt; &gt; &amp; &quot; &apos; and numeric references, written as
 * UTF-8); the rest of TEXT is kept.  XML_UNESCAPE_ALL: the whole text.
 * Unknown or malformed entities stay as they are.  Returns the new length.
 */
#define XML_UNESCAPE_ALL ((size_t)-1)
ZEL_EXPORT size_t xml_unescape(char *text, size_t len);

/*
 * Parsed attribute list: (name, value) pairs ended by a pair whose name is
 * null.  The strings point into the parsed text.
 */
typedef struct xml_attr_pair_s {
  char *xap_name;
  char *xap_value;
} xml_attr_pair_t;

/*
 * Parses the attribute text TEXT in place (name="value" or name='value',
 * separated by white space; values unescaped) into PAIRS, which must hold
 * MAX_PAIRS + 1 entries.  Returns 0 on success, -1 when the text is
 * malformed or holds more than MAX_PAIRS attributes (PAIRS then holds the
 * pairs read before the fault, still ended by a null name).
 */
ZEL_EXPORT int xml_parse_attributes(xml_attr_pair_t *pairs, int max_pairs,
                                    char *text);

/*
 * Management library rolling buffers: answers the address of the next of
 * a ring of buffer pointers (initially null).  The caller may grow the
 * buffer with realloc and store the new pointer there; the buffer stays
 * valid until the ring comes round again (XML_ROLLING_BUFFERS calls).
 * Each thread has its own ring, released when the thread ends.
 */
#define XML_ROLLING_BUFFERS 32
ZEL_EXPORT char **mgmt_get_rolling_buffer(void);

ZEL_END_DECLS

#endif /* ZEL_OS_XML_H */
