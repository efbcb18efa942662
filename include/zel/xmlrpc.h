/*
 * libzel management XML layer: the reply channel of a daemon.
 *
 * A daemon answers the management daemon's requests by writing XML to a
 * peer, an opaque pointer naming the connection (null: standard output
 * when no send method is installed).  The host program installs its send,
 * end-of-file and flush methods once at start; every piece of XML this
 * layer writes is handed to the send method as (peer, "%s", text).
 *
 * Conventions:
 *  - Elements are named by tag records of the operating system's tag table
 *    (<zel/os_xml.h>), passed by address: &odl_ui_tags[ODL_TAG_OUTPUT].
 *  - Send flags: XML_SEND_ESCAPE escapes the formatted text,
 *    XML_SEND_EMPTY writes an empty element, XML_SEND_NEWLINE makes sure
 *    the text ends with a newline, XML_SEND_NETCONF prefixes element names
 *    with "nc:".
 *  - Formats are printf formats of the caller; texts that come from data
 *    (element names, the client's namespace text, attribute values) are
 *    always written as text, never used as formats.
 *  - Writers return 0; write failures are not reported.
 *  - Attribute texts are returned in the rolling buffers of the management
 *    library: never freed by the caller, valid until XML_ROLLING_BUFFERS
 *    further attribute texts have been built.  Null means the text could
 *    not be built.
 *  - Threads: the methods, the client record and the subtree stack are
 *    process-wide.  Installing methods and reading them are atomic, and
 *    the client's namespace text serves exactly one opening tag whichever
 *    thread writes it; the client record is otherwise the host program's
 *    to guard.  Sessions on different peers may run in several threads at
 *    once: the writers, the attribute texts (each thread has its own
 *    rolling buffers), the lookups, the error writers that take a peer
 *    (xml_error, xml_warning), input matching and RPC input through
 *    per-peer get methods, the handshake and the version reports.  The
 *    subtree stack, the emitter bridge and the reports to the error peer
 *    serve one reply at a time.
 *  - Functions that work with the input (xml_input_rpc, xml_forward_error)
 *    answer their failure, with errno ENOMEM, when memory runs out.
 *  - Broken invariants (a missing per-peer method, more than
 *    XML_SUBTREE_MAXDEPTH open subtrees, a null tag outside emitter mode)
 *    end the process through the logging facility's insist message.
 *
 * Settings (environment, read at each use):
 *   ZEL_XML_NS_SCHEME  scheme of the management and operating-system
 *                      namespace URIs (default "http")
 *   ZEL_XML_NS_HOST    their host (default "xml.norvo.net")
 * The paths are fixed: the management namespace is
 * SCHEME://HOST/xnm/1.1/xnm, the operating-system namespace
 * SCHEME://HOST/norvo/RELEASE/norvo.
 */
#ifndef ZEL_XMLRPC_H
#define ZEL_XMLRPC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <zel/export.h>
#include <zel/os_version.h>
#include <zel/os_xml.h>

ZEL_BEGIN_DECLS

/* ---- Methods ------------------------------------------------------------ */

/* Writes one finished piece of XML: called as send(peer, "%s", text). */
typedef int (*xml_send_method_t)(void *peer, const char *fmt, ...);
/* Answers the send method of PEER (must not answer null). */
typedef xml_send_method_t (*xml_rtti_send_method_t)(void *peer);
/* Answers non-zero when PEER's input has ended. */
typedef int (*xml_eof_method_t)(void *peer);
typedef xml_eof_method_t (*xml_rtti_eof_method_t)(void *peer);
/* Replaces vsnprintf for every formatting step of the layer. */
typedef int (*xml_vsnprintf_method_t)(char *buf, size_t size, const char *fmt,
                                      va_list ap);
/* Called with the peer when the outermost subtree closes. */
typedef void (*xml_flush_method_t)(void *peer);

/* Each setter accepts null to remove the method. */
ZEL_EXPORT xml_send_method_t xml_set_send_method(xml_send_method_t method);
ZEL_EXPORT void xml_set_rtti_send_metod(xml_rtti_send_method_t lookup);
ZEL_EXPORT xml_eof_method_t xml_set_eof_method(xml_eof_method_t method);
ZEL_EXPORT void xml_set_rtti_eof_method(xml_rtti_eof_method_t lookup);
ZEL_EXPORT void xml_set_vsnprintf_method(xml_vsnprintf_method_t method);
ZEL_EXPORT void xml_set_flush_method(xml_flush_method_t method);
ZEL_EXPORT xml_flush_method_t xml_get_flush_method(void);

/* ---- Client record ------------------------------------------------------ */

/*
 * The current management client.  The host program fills it when a
 * session starts; the layer reads and updates the fields noted.
 */
typedef struct dx_client_data_s {
  int16_t dcd_netconf;            /* NETCONF form of errors and replies */
  int16_t dcd_netconf_compliant;  /* set by xml_set_netconf_compliant */
  int16_t dcd_reply_wrapper;      /* the client wants errors in a reply */
  int16_t dcd_reply_wrapper_open; /* a reply element is already open */
  int16_t dcd_suppress_warnings;  /* no warnings under NETCONF compliance */
  int16_t dcd_ka_mode;            /* replies go through the emitter */
  int16_t dcd_is_peer;            /* emitter mode set by the session format */
  int16_t dcd_key;                /* the peer announced norvo:key */
  int16_t dcd_xml_client;         /* the client speaks XML (not the CLI) */
  int16_t dcd_synchronize;        /* commits come from a synchronize */
  int16_t dcd_use_namespace;      /* write dcd_namespace on the next tag */
  int32_t dcd_break;              /* a break item was read (set to 1) */
  /* Namespace attribute text (malloc'ed), such as xmlns="URI": written on
   * the next opening tag, then freed and cleared by the layer; also written
   * on whole elements while present.  Only a well-formed attribute text is
   * written (again, from its parsed attributes, values escaped): qualified
   * XML names (ASCII), each once, values of characters XML allows (UTF-8);
   * any other text is dropped whole.  On an opening tag, an attribute the
   * caller's own attributes also name is left out (the caller's stays),
   * except the default namespace declaration, where the client's wins. */
  char *dcd_namespace;
  const char *dcd_program;           /* client program name */
  const char *dcd_commit_log_client; /* explicit commit-log name, or null */
} dx_client_data_t;

ZEL_EXPORT extern dx_client_data_t dx_client_data;

/* Turns NETCONF-compliant output on or off (the error writers then use
 * the "nc:" element prefix). */
ZEL_EXPORT void xml_set_netconf_compliant(int on);

/* ---- Writing ------------------------------------------------------------- */

#define XML_SEND_ESCAPE 0x1
#define XML_SEND_EMPTY 0x2
#define XML_SEND_NEWLINE 0x4
#define XML_SEND_NETCONF 0x8

/* Default value formats by value type (XML_TYPE_*). */
#define XML_FORMATS_COUNT 6
ZEL_EXPORT extern const char *const xml_formats[XML_FORMATS_COUNT];

/* Formats one piece of text and writes it; acts on XML_SEND_ESCAPE and
 * XML_SEND_NEWLINE only.  Pieces of any length are written whole. */
ZEL_EXPORT int xml_sendv(void *peer, int flags, const char *fmt, va_list ap)
    ZEL_PRINTF(3, 0);
ZEL_EXPORT int xml_send(void *peer, int flags, const char *fmt, ...)
    ZEL_PRINTF(3, 4);

/*
 * Opening tag of TAG.  ATTR_FMT (may be null) is expanded with the
 * arguments into the tag's attributes.  When the client record holds a
 * namespace text (dcd_use_namespace and dcd_namespace), its namespace
 * declaration is written on this tag instead of any default namespace
 * declaration of the attributes, and the text is consumed.  Empty
 * (".../>") under XML_SEND_EMPTY or for a tag flagged XML_TAG_EMPTY.
 * REQUIRES (both calls): TAG non-null, unless in emitter mode, where a
 * null TAG does nothing.
 */
ZEL_EXPORT int xml_send_open(void *peer, const xml_tag_t *tag, int flags,
                             const char *attr_fmt, ...) ZEL_PRINTF(4, 5);
ZEL_EXPORT int xml_send_close(void *peer, const xml_tag_t *tag, int flags);

/* Whole element NAME holding the formatted value (escaped under
 * XML_SEND_ESCAPE); always ends with a newline. */
ZEL_EXPORT int xml_send_elementv(void *peer, const char *name, int flags,
                                 const char *fmt, va_list ap) ZEL_PRINTF(4, 0);
ZEL_EXPORT int xml_send_element(void *peer, const char *name, int flags,
                                const char *fmt, ...) ZEL_PRINTF(4, 5);
/* Whole element named by TAG; a null FMT takes the default format of the
 * tag's value type (hence no format checking here).  A null TAG writes
 * nothing. */
ZEL_EXPORT int xml_send_all(void *peer, const xml_tag_t *tag, int flags,
                            const char *fmt, ...);

/* "<!-- text -->" with the text escaped and a space put between two
 * hyphens in a row, which a comment cannot hold. */
ZEL_EXPORT int xml_send_comment(void *peer, int flags, const char *fmt, ...)
    ZEL_PRINTF(3, 4);
/* "<success/>" and a newline. */
ZEL_EXPORT int xml_send_success_tag(void *peer);

/* The output element: start, end, and start + escaped text + end. */
ZEL_EXPORT int xml_output_start(void *peer);
ZEL_EXPORT int xml_output_end(void *peer);
ZEL_EXPORT int xml_output(void *peer, const char *fmt, ...) ZEL_PRINTF(2, 3);

/*
 * One message wrapped in "rpc-reply" (xml_send_reply) or "rpc"
 * (xml_send_rpc), then in the inner elements NAME1 and NAME2 when given;
 * the formatted body (FMT may be null) is escaped and ends with a newline
 * when non-empty.  Written as one piece.
 */
ZEL_EXPORT int xml_send_replyv(void *peer, int flags, const char *name1,
                               const char *name2, const char *fmt, va_list ap)
    ZEL_PRINTF(5, 0);
ZEL_EXPORT int xml_send_reply(void *peer, int flags, const char *name1,
                              const char *name2, const char *fmt, ...)
    ZEL_PRINTF(5, 6);
ZEL_EXPORT int xml_send_rpcv(void *peer, int flags, const char *name1,
                             const char *name2, const char *fmt, va_list ap)
    ZEL_PRINTF(5, 0);
ZEL_EXPORT int xml_send_rpc(void *peer, int flags, const char *name1,
                            const char *name2, const char *fmt, ...)
    ZEL_PRINTF(5, 6);

/* End-of-file test of PEER through the installed methods; 1 (ended) when
 * no method is installed. */
ZEL_EXPORT int xml_eof(void *peer);

/* ---- Subtrees ------------------------------------------------------------ */

#define XML_SUBTREE_MAXDEPTH 512

typedef struct xml_subtree_s {
  void *xs_peer;
  const xml_tag_t *xs_tag; /* null: closed, not yet popped */
} xml_subtree_t;

ZEL_EXPORT extern xml_subtree_t xsub_stack[XML_SUBTREE_MAXDEPTH];
ZEL_EXPORT extern int xsub_idx; /* innermost entry, -1 when empty */

/* Pushes TAG and writes its opening tag (ATTR_FMT, may be null, expanded
 * with the arguments).  REQUIRES: TAG non-null, fewer than
 * XML_SUBTREE_MAXDEPTH entries. */
ZEL_EXPORT int xml_subtree_open(void *peer, const xml_tag_t *tag,
                                const char *attr_fmt, ...) ZEL_PRINTF(3, 4);
/* Closes the innermost entry (flushing the peer when it is the outermost)
 * and leaves it on the stack, closed. */
ZEL_EXPORT void xml_subtree_close(void);
/* 1 when the innermost entry is open; pops it and answers 0 when closed;
 * 0 when the stack is empty. */
ZEL_EXPORT int xml_subtree_once(void);
ZEL_EXPORT int xml_subtree_marker(void);
/* Closes and pops entries down to MARKER (a value of xml_subtree_marker). */
ZEL_EXPORT void xml_subtree_unwind2(int marker);
ZEL_EXPORT void xml_subtree_unwind(void);

/* ---- Emitter bridge -------------------------------------------------------- */

/*
 * A client may ask for structured output instead of XML: the environment
 * variable CLI_TAMD_LIBKA asks for it for the next reply (the variable is
 * then removed), and so does a session output format of 1 (get_ka_format,
 * <zel/os.h>).  The writers above then route the reply through the default
 * emitter handle (<ka/ka.h>) in pretty JSON: containers become objects,
 * list instances (XML_TAG_LIST_INSTANCE) objects of an array named after
 * them, value elements string members (an always-empty one at its opening,
 * a value element closed without data the value "THERI").  The reply
 * reaches the send method in force when it started (the peer's own under
 * a per-peer lookup), framed by the structured-output element
 * (ODL_TAG_STRUCTURED_OUTPUT) written as XML; it ends, and the default
 * emitter handle is finished and destroyed, when its outermost container
 * closes.  dx_client_data.dcd_ka_mode is on meanwhile.
 * Element names and data are always passed to the emitter as values,
 * never as formats.
 * REQUIRES: at most 10 lists nested in one reply; more end the process.
 */

/* Opens TAG through the emitter (starting a bridged reply when none is in
 * progress); returns 0. */
ZEL_EXPORT int nka_send_open(void *peer, const xml_tag_t *tag);
/* Closes TAG through the emitter; returns 0. */
ZEL_EXPORT int nka_send_close(void *peer, const xml_tag_t *tag);
/* Element data.  In emitter mode the formatted text is added to the value
 * of the value element opened last (dropped when there is none) and FLAGS
 * are not used; otherwise this is xml_sendv.  Return 0. */
ZEL_EXPORT int xml_nka_datav(void *peer, int flags, const char *fmt,
                             va_list ap) ZEL_PRINTF(3, 0);
ZEL_EXPORT int xml_nka_data(void *peer, int flags, const char *fmt, ...)
    ZEL_PRINTF(3, 4);

/* ---- Attributes ------------------------------------------------------------ */

/* Attribute record: name and value type (XML_TYPE_*). */
typedef struct xml_attr_s {
  const char *xa_name;
  uint16_t xa_type;
} xml_attr_t;

/* name="value" with the formatted value escaped for an attribute; a null
 * FMT takes the default format of the record's type. */
ZEL_EXPORT const char *xml_attribute(const xml_attr_t *attr, const char *fmt,
                                     ...);

/* Typed attributes of the operating-system namespace ("norvo:..."). */
ZEL_EXPORT const char *xml_attr_display(const char *text);
ZEL_EXPORT const char *xml_attr_indent(int indent);
ZEL_EXPORT const char *xml_attr_emit(void);
ZEL_EXPORT const char *xml_attr_format(const char *text);
ZEL_EXPORT const char *xml_attr_style(const char *text);
ZEL_EXPORT const char *xml_attr_celsius(unsigned int degrees);
ZEL_EXPORT const char *xml_attr_celsius_float_1_decimal(float degrees);
ZEL_EXPORT const char *xml_attr_celsius_float_2_decimal(float degrees);
ZEL_EXPORT const char *xml_attr_mempages(int64_t pages);
ZEL_EXPORT const char *xml_attr_microseconds(unsigned int usec);
ZEL_EXPORT const char *xml_attr_marked(void);
ZEL_EXPORT const char *xml_attr_seconds(unsigned int sec);

/* Namespace declarations: xmlns="URI" and xmlns:PREFIX="URI". */
ZEL_EXPORT const char *xml_attr_xmlns(const char *uri);
ZEL_EXPORT const char *xml_attr_named_xmlns(const char *uri,
                                            const char *prefix);
/* schemaLocation="NS norvo/REST.xsd" for NS = SCHEME://HOST/norvo/REST.
 * REQUIRES: NS non-null and at least as long as SCHEME://HOST/norvo/. */
ZEL_EXPORT const char *xml_attr_schema_location(const char *ns);

/* Value of the first pair named NAME, or null.  The _ns form compares each
 * pair's name without its namespace prefix. */
ZEL_EXPORT const char *xml_get_attribute(const xml_attr_pair_t *list,
                                         const char *name);
ZEL_EXPORT const char *xml_get_ns_attribute(const xml_attr_pair_t *list,
                                            const char *name);

/* Removes the default namespace declaration (xmlns="...") from TEXT in
 * place, with the space before it; with VALUE non-null only when the
 * declaration's value equals VALUE.  Prefixed declarations stay.  Returns
 * TEXT. */
ZEL_EXPORT char *xml_attr_strip_xmlns_namespace(char *text, const char *value);

/* 1 when TAG equals NAME, also when TAG carries the prefix "norvo:" or
 * "xnm:"; else 0. */
ZEL_EXPORT int xml_tag_equal(const char *tag, const char *name);

/* Writes one parsed XML item (types: 3 element start, 4 text, 5 element
 * end, 6 comment, 8 empty element); answers 0, or 1 for another type. */
ZEL_EXPORT int xml_put_namespace(void *peer, const char *name, int type,
                                 const char *prefix, const char *attrs);

/* ---- Error and warning reports ------------------------------------------- */

/*
 * While xml_on_board is non-zero (the daemon is answering a request),
 * reports are XML written to the error peer: an rpc-error element when the
 * client uses the NETCONF form (dcd_netconf), else an error or warning
 * element of the management ("xnm") schema.  Otherwise they go to the
 * reporter, by default a line on standard error.  A reply wrapper is
 * opened around the report when the client wants one (dcd_reply_wrapper)
 * and none is open yet (dcd_reply_wrapper_open).  Warnings are dropped
 * when the client is NETCONF-compliant and suppresses them.  Reports keep
 * errno unchanged, except dx_ddl_error.
 */
ZEL_EXPORT extern uint8_t xml_on_board;

/* Reporter used while not on board: (warning, format, arguments). */
typedef void (*dx_error_reporter_t)(int warning, const char *fmt, va_list ap);

ZEL_EXPORT void dx_set_error_peer(void *peer);
ZEL_EXPORT void *dx_error_peer(void);
/* Installs REPORTER (null: dx_error_stderr_report); answers the previous. */
ZEL_EXPORT dx_error_reporter_t dx_error_override(dx_error_reporter_t reporter);
/* "tamd: error: MESSAGE\n" (or "warning") on standard error. */
ZEL_EXPORT void dx_error_stderr_report(int warning, const char *fmt, va_list ap)
    ZEL_PRINTF(2, 0);
/* syslog, daemon facility: "ERROR: %s" at LOG_ERR or "WARNING: %s" at
 * LOG_WARNING; the message is cut to 1022 characters. */
ZEL_EXPORT void dx_error_syslog_report(int warning, const char *fmt, va_list ap)
    ZEL_PRINTF(2, 0);
/* 1 when NAME is the name of one of the tags listed in xml_error_tags. */
ZEL_EXPORT int is_xml_error_tag(const char *name);

ZEL_EXPORT void dx_error(const char *fmt, ...) ZEL_PRINTF(1, 2);
ZEL_EXPORT void dx_warning(const char *fmt, ...) ZEL_PRINTF(1, 2);
/* As dx_error and dx_warning; in the xnm form a non-zero DETAIL_TAG (a tag
 * table position) adds a detail element holding DETAIL and an empty
 * element of that tag (none for a position outside the table). */
ZEL_EXPORT void dx_daemon_error(int detail_tag, const char *detail,
                                const char *fmt, ...) ZEL_PRINTF(3, 4);
ZEL_EXPORT void dx_daemon_warning(int detail_tag, const char *detail,
                                  const char *fmt, ...) ZEL_PRINTF(3, 4);
/* A configuration-database error or warning; PATH, INFO and PREFIX may be
 * null.  Always written to the error peer, on board or not. */
ZEL_EXPORT void dx_ddl_error(int warning, const char *path, const char *info,
                             const char *prefix, const char *message);
/*
 * A NETCONF rpc-error with the given error-type, error-tag, error-severity
 * and, when non-null, error-app-tag and error-path; error-message when FMT
 * is non-null; error-info holding session-id when SESSION_ID >= 0, else
 * one element per entry of the null-terminated lists (each may be null).
 */
ZEL_EXPORT void dx_netconf_error(const char *error_type, const char *error_tag,
                                 const char *error_severity,
                                 const char *error_app_tag,
                                 const char *error_path, int session_id,
                                 const char *const *bad_attribute,
                                 const char *const *bad_element,
                                 const char *const *ok_element,
                                 const char *const *err_element,
                                 const char *const *noop_element,
                                 const char *const *bad_namespace,
                                 const char *fmt, ...) ZEL_PRINTF(13, 14);
/* As dx_error; CALLBACK(ARG) runs after the message, inside the report
 * element, so that it can add children (to dx_error_peer()). */
typedef void (*dx_error_callback_t)(void *arg);
ZEL_EXPORT void dx_error_callback(dx_error_callback_t callback, void *arg,
                                  const char *fmt, ...) ZEL_PRINTF(3, 4);
/*
 * An xnm error (xml_error) or warning (xml_warning) written to PEER, on
 * board or not: an empty parse marker when PARSE is non-zero (errors
 * only), a child for each non-null text, then the message (cut to 1023
 * characters).  Return 0; errno is kept.
 */
ZEL_EXPORT int xml_error(void *peer, int parse, const char *daemon,
                         const char *filename, const char *line_number,
                         const char *column, const char *token,
                         const char *edit_path, const char *fmt, ...)
    ZEL_PRINTF(9, 10);
ZEL_EXPORT int xml_warning(void *peer, const char *daemon, const char *filename,
                           const char *line_number, const char *column,
                           const char *token, const char *fmt, ...)
    ZEL_PRINTF(7, 8);

/* ---- input matching and RPC input ---------------------------------------- */

/*
 * The input side: the host program installs a get method that reads the
 * next item its peer sent, and the layer matches items against what it
 * expects.  Item texts belong to the get method (see its own contract
 * for how long they stay valid); the layer unescapes text items in place.
 */

/* Item types delivered by a get method. */
#define XML_ITEM_PI 2         /* processing instruction; "xml": the declaration */
#define XML_ITEM_START 3      /* element start; attribute text beside it */
#define XML_ITEM_TEXT 4       /* text, XML-escaped as it was sent */
#define XML_ITEM_END 5        /* element end */
#define XML_ITEM_COMMENT 6    /* comment */
#define XML_ITEM_EMPTY 8      /* empty element; attribute text beside it */
#define XML_ITEM_BREAK 9      /* the peer asks the reader to break off */
#define XML_ITEM_OTHER 10     /* other markup, skipped unless asked for */

/* Match flags (an in/out word of the caller). */
#define XML_MATCH_SKIP_COMMENTS 0x1
#define XML_MATCH_BREAK_SEEN 0x2    /* output: a break item was skipped */
#define XML_MATCH_SKIP_BREAKS 0x8
#define XML_MATCH_KEEP_BLANKS 0x10  /* clears get mode XML_GET_SKIP_BLANK */
#define XML_MATCH_FORWARD_ALL 0x20  /* forwarding: read to the reply's end */
#define XML_MATCH_SPEAK_FIRST 0x40  /* handshake: this side speaks first */
#define XML_MATCH_OTHER 0x80        /* return XML_ITEM_OTHER items */
#define XML_MATCH_VERBATIM 0x100    /* sets get mode XML_GET_VERBATIM */

/* Get method modes. */
#define XML_GET_SKIP_BLANK 0x1 /* skip text items of white space only */
#define XML_GET_VERBATIM 0x2   /* deliver text exactly as read */

/*
 * Reads the next item of PEER: answers its name (element items, the
 * target of a processing instruction), its text (text and comment items)
 * or null when nothing can be read; stores its type in *TYPE and, for
 * element starts, empty elements and processing instructions, its
 * attribute text in *ATTRS (null when there is none).
 */
typedef char *(*xml_get_method_t)(void *peer, int *type, char **attrs,
                                  int mode);
/* Answers the get method of PEER (must not answer null). */
typedef xml_get_method_t (*xml_rtti_get_method_t)(void *peer);
/* Called for every break item read. */
typedef void (*xml_break_callback_t)(void);

/* Installs the get method (null removes it); answers the previous one. */
ZEL_EXPORT xml_get_method_t xml_set_get_method(xml_get_method_t method);
ZEL_EXPORT void xml_set_rtti_get_method(xml_rtti_get_method_t lookup);

/*
 * Reads items of PEER until one that is not skipped (comments under
 * XML_MATCH_SKIP_COMMENTS, XML_ITEM_OTHER unless XML_MATCH_OTHER, break
 * items under XML_MATCH_SKIP_BREAKS, which sets XML_MATCH_BREAK_SEEN in
 * *FLAGS; BREAK, when non-null, is called for every break item) and
 * answers 1 when it has type WANTED (0: any) and, when *NAME is non-null,
 * the name *NAME; else 0.  Whatever the answer, *TYPE, *NAME and *ATTRS
 * then hold the item read (*NAME null when nothing could be read).  Every
 * pointer may be null.  REQUIRES: a get method for PEER.
 */
ZEL_EXPORT int xml_input_match2(void *peer, int wanted, int *type,
                                const char **name, char **attrs, int *flags,
                                xml_break_callback_t brk);
/* xml_input_match2 that sets dx_client_data.dcd_break on a break item. */
ZEL_EXPORT int xml_input_match(void *peer, int wanted, int *type,
                               const char **name, char **attrs, int *flags);

/* Answer status of xml_input_rpc. */
#define XML_RPC_FAILED 1
#define XML_RPC_OK 4
#define XML_RPC_BREAK 9

/*
 * Sends, when REQUEST is non-null, the request "rpc" / REQUEST / INNER
 * (INNER may be null) holding the formatted text to IN_PEER, then reads
 * the answer from IN_PEER: "rpc-reply" holding one element with a text
 * value, one empty element, or nothing.  Success answers 0 with *STATUS
 * XML_RPC_OK and malloc'ed copies of the element's name, attribute text
 * and value in *NAME, *ATTRS and *VALUE (the caller frees them; null for
 * an empty answer, attribute text null when there is none).  Failure
 * answers 1 with *STATUS XML_RPC_FAILED, or XML_RPC_BREAK when a break
 * item was read, and null outputs; an error element in the answer is
 * first forwarded to OUT_PEER (xml_forward_error).  An empty answer read
 * with a break item answers 2 with XML_RPC_BREAK.  Output pointers may be
 * null.
 */
ZEL_EXPORT int xml_input_rpc(void *in_peer, void *out_peer, int flags,
                             int *status, char **name, char **attrs,
                             char **value, const char *request,
                             const char *inner, const char *fmt, ...)
    ZEL_PRINTF(10, 11);

/*
 * Copies the error element whose start was just read from IN_PEER into a
 * management error element on OUT_PEER, reading with the match FLAGS;
 * writes the message "unknown error condition: communication error" when
 * the error held no element.  Answers 0 when the error element ended, 1
 * when the reply or the input ended (under XML_MATCH_FORWARD_ALL, reading
 * goes on to the end of the reply).
 */
ZEL_EXPORT int xml_forward_error(void *out_peer, void *in_peer, int flags);

/* The name under which the current client's commits are logged: the
 * client record's explicit name, else "synchronize", "netconf", "cli",
 * "snmp" or "dorvex" by the kind of client. */
ZEL_EXPORT const char *dx_client_commit_log_client(void);

/* ---- session handshake and version report --------------------------------- */

/* Root element of a session of this protocol. */
#define XML_SESSION_ROOT "dorvex"
/* Protocol version announced and accepted. */
#define XML_PROTOCOL_VERSION "1.0"

/*
 * Announces this side on PEER: the XML declaration, the session root
 * element ROOT (left open for the session) naming the operating system,
 * its release, HOSTNAME and the protocol version, and a comment with the
 * session start time.  The declaration says US-ASCII: HOSTNAME is written
 * with markup characters as entities, tabs, line ends and non-ASCII
 * characters (UTF-8) as character references, and anything XML cannot
 * carry as U+FFFD.  Answers 0.
 */
ZEL_EXPORT int xml_initial_handshake_send(void *peer, const char *hostname,
                                          const char *root);
/*
 * Runs the handshake on PEER: under XML_MATCH_SPEAK_FIRST in FLAGS this
 * side announces itself first, then reads and checks the peer's
 * announcement; otherwise it reads and checks first and answers with the
 * peer's root name (a root name other than XML_SESSION_ROOT is reported
 * on standard error).  *VERSION (may be null) is the highest version this
 * side accepts and receives the peer's.  Answers 0, or 1 on failure.
 */
ZEL_EXPORT int xml_initial_handshake(void *peer, const char *hostname,
                                     int *version, int flags);
/* Checks the attribute text of the peer's root element: answers 0 when
 * it announces this protocol's version (and stores that in *VERSION when
 * non-null and not smaller), else 1.  Sets dx_client_data.dcd_key when
 * the peer announces "norvo:key". */
ZEL_EXPORT int xml_check_initial_attributes(const char *attrs, int *version);

/* The session root element then carries autoinstallation="true". */
ZEL_EXPORT void enable_autoinstallation(void);
ZEL_EXPORT void disable_autoinstallation(void);

/* One version report element of RECORD (null: sw_version); VERBOSE adds
 * the build host and directory.  Answers 0. */
ZEL_EXPORT int xml_show_version(void *peer, const sw_version_t *record,
                                int verbose);
/* A version list element naming this program, holding one report per
 * record of RECORDS (COUNT of them).  Answers 0. */
ZEL_EXPORT int xml_show_version_list(void *peer, const sw_version_t *records,
                                     int count, int verbose);
/* Answers a version request on STREAM (null: standard output): as XML
 * when AS_XML, else the banner line; VERBOSITY 2 or more adds the build
 * line.  While writing XML, xml_file_send_line is the send method and no
 * per-peer send lookup is consulted. */
ZEL_EXPORT void show_daemon_version(FILE *stream, int verbosity, int as_xml);
/* Send method printing to the stream PEER (null: standard output). */
ZEL_EXPORT int xml_file_send_line(void *peer, const char *fmt, ...)
    ZEL_PRINTF(2, 3);

/* Non-zero: progress timestamps are local time with microseconds. */
ZEL_EXPORT extern uint8_t time_microseconds;
/* A progress report holding the time and MESSAGE; nothing when MESSAGE
 * is null. */
ZEL_EXPORT void xml_emit_progress_indicator(void *peer, const char *message);

ZEL_END_DECLS

#endif /* ZEL_XMLRPC_H */
