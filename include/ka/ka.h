/*
 * libka: the structured output emitter.
 *
 * One format string with field descriptors in braces ("{L:Name}{:name/%s}")
 * renders as text, XML, JSON, HTML div markup or structured-data parameters,
 * or feeds an encoder function.
 *
 * Conventions, stated once:
 * - Every call that takes a ka_handle_t* accepts NULL for the process-wide
 *   default handle, which is created on first use and never fails.
 * - Emit, attribute and hierarchy calls return a non-negative amount on
 *   success and -1 on failure.  Nothing is ever thrown.
 * - The emitter reports its own misuse on standard error (or inside the
 *   output under KA_FLAG_WARN_XML) only when the handle has KA_FLAG_WARN.
 * - Strings passed in are copied when the emitter keeps them, except the
 *   program name of ka_set_program, which must outlive its use.
 * - All emitter memory goes through the hooks ka_realloc and ka_free.  A
 *   call during which an allocation fails returns -1 (a text-style emit
 *   keeps its result: only what did not fit is missing) and so does the
 *   document's ka_finish.  What was written stays well-formed: values,
 *   divs and opening tags are written whole or not at all, and closing
 *   text writes the pending output out to make room; should even that fail,
 *   the level stays open and KA_FLAG_WARN reports it.
 * - XML and HTML cannot carry the C0 control characters other than tab,
 *   newline and carriage return: each is written as U+FFFD.
 * - A handle is used by one thread at a time.  Separate handles may be used
 *   on separate threads: what they share (the format cache, the encoder
 *   registry, the locale's set-up, the program name) is guarded.  The
 *   default handle is one per process, for one thread at a time; the hooks
 *   are set before any thread emits; ka_retain_clear, ka_retain_clear_all,
 *   ka_encoder_unregister and ka_encoders_clean are for when no other
 *   thread uses what they remove.
 *
 * Emitter formats are not printf formats, so they carry no format
 * attribute; the printf-like calls do.  A format is literal text with field
 * descriptors "{ROLES:CONTENT/FORMAT/ENCODING}": ROLES is a role letter
 * (V value, the default; L label, T title, D decoration, P padding, N note,
 * U units, E error, W warning, C colour, G gettext domain, [ and ] anchors)
 * and modifier letters or ",keyword"s; CONTENT is the value's name or the
 * text shown; FORMAT renders the arguments (printf conversions with up to
 * three numbers, "%min.precision.maxs"), "%s" by default when there is a
 * content; ENCODING, when given, replaces FORMAT in XML, JSON, sdparams and
 * encoder styles.  "{{" ... "}}" is literal braces.  String arguments must
 * be NUL-terminated.
 */
#ifndef KA_KA_H
#define KA_KA_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__) || defined(__clang__)
#define KA_EXPORT __attribute__((visibility("default")))
#define KA_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#define KA_NORETURN __attribute__((noreturn))
#else
#define KA_EXPORT
#define KA_PRINTF(fmt, first)
#define KA_NORETURN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- styles and flags ---------------------------------------------------- */

typedef uint16_t ka_style_t;
#define KA_STYLE_TEXT 0
#define KA_STYLE_XML 1
#define KA_STYLE_JSON 2
#define KA_STYLE_HTML 3
#define KA_STYLE_SDPARAMS 4
#define KA_STYLE_ENCODER 5

typedef uint64_t ka_flags_t;
#define KA_FLAG_CLOSE_FP ((ka_flags_t)1 << 0)       /* ka_destroy closes */
#define KA_FLAG_PRETTY ((ka_flags_t)1 << 1)         /* indent and newlines */
#define KA_FLAG_LOG_SYSLOG ((ka_flags_t)1 << 2)     /* recorded only */
#define KA_FLAG_WARN ((ka_flags_t)1 << 4)           /* report misuse */
#define KA_FLAG_XPATH ((ka_flags_t)1 << 5)          /* HTML data-xpath */
#define KA_FLAG_INFO ((ka_flags_t)1 << 6)           /* HTML data-type/help */
#define KA_FLAG_WARN_XML ((ka_flags_t)1 << 7)       /* warnings into output */
#define KA_FLAG_NO_ENV ((ka_flags_t)1 << 8)         /* ignore LIBKA_OPTIONS */
#define KA_FLAG_NO_VA_ARG ((ka_flags_t)1 << 9)      /* consume no arguments */
#define KA_FLAG_DTRT ((ka_flags_t)1 << 10)          /* tolerant hierarchy */
#define KA_FLAG_KEYS ((ka_flags_t)1 << 11)          /* mark key fields */
#define KA_FLAG_IGNORE_CLOSE ((ka_flags_t)1 << 12)  /* silent empty close */
#define KA_FLAG_NOT_FIRST ((ka_flags_t)1 << 13)     /* first member not first */
#define KA_FLAG_NO_LOCALE ((ka_flags_t)1 << 14)     /* no locale conversion */
#define KA_FLAG_NO_TOP ((ka_flags_t)1 << 16)        /* no JSON top object */
#define KA_FLAG_UNITS ((ka_flags_t)1 << 18)         /* units as attribute */
#define KA_FLAG_UNDERSCORES ((ka_flags_t)1 << 20)   /* '-' becomes '_' */
#define KA_FLAG_COLUMNS ((ka_flags_t)1 << 21)       /* count columns */
#define KA_FLAG_FLUSH ((ka_flags_t)1 << 22)         /* flush every call */
#define KA_FLAG_FLUSH_LINE ((ka_flags_t)1 << 23)    /* flush every newline */
#define KA_FLAG_NO_CLOSE ((ka_flags_t)1 << 24)      /* finish closes nothing */
#define KA_FLAG_COLOR_ALLOWED ((ka_flags_t)1 << 25) /* colour may be used */
#define KA_FLAG_COLOR ((ka_flags_t)1 << 26)         /* colour is active */
#define KA_FLAG_NO_HUMANIZE ((ka_flags_t)1 << 27)   /* ignore humanize */
#define KA_FLAG_LOG_GETTEXT ((ka_flags_t)1 << 28)   /* recorded only */
#define KA_FLAG_UTF8 ((ka_flags_t)1 << 29)          /* UTF-8 even in text */
#define KA_FLAG_RETAIN_ALL ((ka_flags_t)1 << 30)    /* cache every format */
#define KA_FLAG_RETAIN_NONE ((ka_flags_t)1 << 31)   /* cache no format */

/* Emit flags of ka_emit_f and friends. */
typedef unsigned ka_emit_flags_t;
#define KA_EMIT_RETAIN 1U

/* ---- handle, callbacks, records ---------------------------------------- */

typedef struct ka_handle_s ka_handle_t;

/* Sink writer: gets the opaque argument and a NUL-terminated text. */
typedef int (*ka_write_fn)(void* opaque, const char* text);
typedef void (*ka_close_fn)(void* opaque);
/* Negative result means the flush failed. */
typedef int (*ka_flush_fn)(void* opaque);
/* Replacement for vsnprintf; returns the length the full result needs. */
typedef int (*ka_formatter_fn)(ka_handle_t* handle, char* dst, size_t size, const char* format,
                               va_list ap);
/* Called with restore 0 before the arguments are formatted twice and with
 * restore 1 before the second pass. */
typedef void (*ka_checkpoint_fn)(ka_handle_t* handle, va_list ap, int restore);
/* Encoder entry: returns negative on failure. */
typedef int (*ka_encoder_fn)(ka_handle_t* handle, unsigned op, const char* name, const char* value,
                             void* private_data);

/* Info table entry for data-type and data-help; tables are sorted by name. */
typedef struct ka_info_entry_s {
  const char* name;
  const char* type;
  const char* help;
} ka_info_entry_t;

/* Role characters of a parsed field besides the role letters. */
#define KA_FIELD_TEXT '+'
#define KA_FIELD_NEWLINE '\n'
#define KA_FIELD_BRACES '{'

/* Field modifiers. */
#define KA_FF_COLON 0x1U
#define KA_FF_COMMA 0x2U
#define KA_FF_WS 0x4U
#define KA_FF_ENCODE_ONLY 0x8U
#define KA_FF_QUOTE 0x10U
#define KA_FF_NOQUOTE 0x20U
#define KA_FF_DISPLAY_ONLY 0x40U
#define KA_FF_KEY 0x80U
#define KA_FF_XML_ESCAPE 0x100U /* internal */
#define KA_FF_ATTR 0x200U       /* internal */
#define KA_FF_NO_OUTPUT 0x800U  /* internal */
#define KA_FF_TRIM_WS 0x1000U
#define KA_FF_LEAF_LIST 0x2000U
#define KA_FF_UNESCAPE 0x4000U /* internal */
#define KA_FF_HUMANIZE 0x8000U
#define KA_FF_HN_SPACE 0x10000U
#define KA_FF_HN_DECIMAL 0x20000U
#define KA_FF_HN_1000 0x40000U
#define KA_FF_GT_FIELD 0x80000U
#define KA_FF_GT_PLURAL 0x100000U
#define KA_FF_ARGUMENT 0x200000U

/* One parsed piece of an emitter format; an array ends at type 0. */
typedef struct ka_field_s {
  uint32_t flags;
  unsigned type;
  const char* start;
  const char* content;
  const char* format;
  const char* encoding;
  const char* next;
  unsigned length;
  unsigned content_length;
  unsigned format_length;
  unsigned encoding_length;
  unsigned number;
  unsigned renumber;
} ka_field_t;

/* Hierarchy frame flags and states. */
#define KA_FRAME_NOT_FIRST 0x1U
#define KA_FRAME_LIST 0x2U
#define KA_FRAME_INSTANCE 0x4U
#define KA_FRAME_DTRT 0x8U
#define KA_FRAME_CONTENT 0x10U
#define KA_FRAME_EMIT 0x20U
#define KA_FRAME_EMIT_KEY 0x40U
#define KA_FRAME_EMIT_LEAF_LIST 0x80U

#define KA_STATE_INIT 0U
#define KA_STATE_OPEN_CONTAINER 1U
#define KA_STATE_CLOSE_CONTAINER 2U
#define KA_STATE_OPEN_LIST 3U
#define KA_STATE_CLOSE_LIST 4U
#define KA_STATE_OPEN_INSTANCE 5U
#define KA_STATE_CLOSE_INSTANCE 6U
#define KA_STATE_OPEN_LEAF_LIST 7U
#define KA_STATE_CLOSE_LEAF_LIST 8U
#define KA_STATE_DISCARDING 9U
#define KA_STATE_MARKER 10U
#define KA_STATE_EMIT 11U
#define KA_STATE_EMIT_LEAF_LIST 12U
#define KA_STATE_FINISH 13U

typedef struct ka_frame_s {
  uint32_t flags;
  unsigned state;
  char* name;
  char* keys;
} ka_frame_t;

/* Encoder operations. */
#define KA_OP_UNKNOWN 0U
#define KA_OP_CREATE 1U
#define KA_OP_OPEN_CONTAINER 2U
#define KA_OP_CLOSE_CONTAINER 3U
#define KA_OP_OPEN_LIST 4U
#define KA_OP_CLOSE_LIST 5U
#define KA_OP_OPEN_LEAF_LIST 6U
#define KA_OP_CLOSE_LEAF_LIST 7U
#define KA_OP_OPEN_INSTANCE 8U
#define KA_OP_CLOSE_INSTANCE 9U
#define KA_OP_STRING 10U
#define KA_OP_CONTENT 11U
#define KA_OP_FINISH 12U
#define KA_OP_FLUSH 13U
#define KA_OP_DESTROY 14U
#define KA_OP_ATTR 15U
#define KA_OP_VERSION 16U

/* ---- process-wide settings ---------------------------------------------- */

/* Allocator hooks: every allocation of the emitter is ka_realloc(NULL, n),
 * every growth ka_realloc(p, n), every release ka_free(p). */
typedef void* (*ka_realloc_fn)(void* ptr, size_t size);
typedef void (*ka_free_fn)(void* ptr);
KA_EXPORT extern ka_realloc_fn ka_realloc;
KA_EXPORT extern ka_free_fn ka_free;
KA_EXPORT void ka_set_allocator(ka_realloc_fn realloc_fn, ka_free_fn free_fn);

KA_EXPORT extern const char ka_version[];
KA_EXPORT extern const char ka_version_extra[];

/* The name is kept as a pointer, not copied: it must stay valid. */
KA_EXPORT void ka_set_program(const char* name);
/* The emitter never calls setlocale after this. */
KA_EXPORT void ka_no_setlocale(void);

/* ---- handle life cycle and sinks ---------------------------------------- */

/* Returns NULL when allocation fails.  The style given here wins over a
 * style named in LIBKA_OPTIONS; flags from the environment are kept. */
KA_EXPORT ka_handle_t* ka_create(ka_style_t style, ka_flags_t flags);
/* Writes to fp; fp is closed by ka_destroy only under KA_FLAG_CLOSE_FP. */
KA_EXPORT ka_handle_t* ka_create_to_file(FILE* fp, ka_style_t style, ka_flags_t flags);
/* Any callback may be NULL; no writer discards output. */
KA_EXPORT void ka_set_writer(ka_handle_t* handle, void* opaque, ka_write_fn write_fn,
                             ka_close_fn close_fn, ka_flush_fn flush_fn);
/* 0, or -1 when fp is NULL. */
KA_EXPORT int ka_set_file_h(ka_handle_t* handle, FILE* fp);
KA_EXPORT int ka_set_file(FILE* fp);

KA_EXPORT void ka_set_style(ka_handle_t* handle, ka_style_t style);
KA_EXPORT ka_style_t ka_get_style(ka_handle_t* handle);
/* 0, or -1 (style unchanged) when name is NULL or not a style name. */
KA_EXPORT int ka_set_style_name(ka_handle_t* handle, const char* name);
KA_EXPORT void ka_set_flags(ka_handle_t* handle, ka_flags_t flags);
KA_EXPORT void ka_clear_flags(ka_handle_t* handle, ka_flags_t flags);
KA_EXPORT ka_flags_t ka_get_flags(ka_handle_t* handle);

KA_EXPORT void ka_set_formatter(ka_handle_t* handle, ka_formatter_fn formatter,
                                ka_checkpoint_fn checkpointer);
/* REQUIRES: table sorted by name.  A negative count means the table ends
 * at the first entry with a NULL name.  The table is not copied. */
KA_EXPORT void ka_set_info(ka_handle_t* handle, const ka_info_entry_t* table, int count);
/* Stores a copy; NULL clears. */
KA_EXPORT void ka_set_leading_xpath(ka_handle_t* handle, const char* path);
/* Ignored for NULL, a version holding '"', or a display style. */
KA_EXPORT void ka_set_version_h(ka_handle_t* handle, const char* version);
KA_EXPORT void ka_set_version(const char* version);

KA_EXPORT void ka_set_private(ka_handle_t* handle, void* private_data);
KA_EXPORT void* ka_get_private(ka_handle_t* handle);
/* Also switches the handle to the encoder style. */
KA_EXPORT void ka_set_encoder(ka_handle_t* handle, ka_encoder_fn encoder);
KA_EXPORT ka_encoder_fn ka_get_encoder(ka_handle_t* handle);

/* Starts the handle depth levels down (output embedded in other output). */
KA_EXPORT void ka_set_depth(ka_handle_t* handle, int depth);

/* Writes the pending output.  Returns the writer's result, or -1 when the
 * flush callback fails. */
KA_EXPORT int ka_flush_h(ka_handle_t* handle);
KA_EXPORT int ka_flush(void);
/* Closes open levels (unless KA_FLAG_NO_CLOSE), ends the document, flushes.
 * May be called more than once.  -1 when an allocation failed since the
 * document began (the previous finish), even when that call has told. */
KA_EXPORT int ka_finish_h(ka_handle_t* handle);
KA_EXPORT int ka_finish(void);
KA_EXPORT void ka_finish_atexit(void);
/* Closes an HTML line left open, flushes, sends KA_OP_DESTROY to an encoder
 * that has had events since its last KA_OP_FINISH (so that it can release
 * what it keeps for the handle), closes the sink under KA_FLAG_CLOSE_FP and
 * releases everything.  ka_destroy(NULL) resets the default handle; its
 * next use starts afresh. */
KA_EXPORT void ka_destroy(ka_handle_t* handle);

/* ---- emitting ----------------------------------------------------------- */

/* Return the display columns written under KA_FLAG_COLUMNS, else 0; -1 on
 * failure (a parse error emits nothing). */
KA_EXPORT int ka_emit(const char* format, ...);
KA_EXPORT int ka_emit_h(ka_handle_t* handle, const char* format, ...);
KA_EXPORT int ka_emit_hv(ka_handle_t* handle, const char* format, va_list ap);
KA_EXPORT int ka_emit_f(ka_emit_flags_t flags, const char* format, ...);
KA_EXPORT int ka_emit_hf(ka_handle_t* handle, ka_emit_flags_t flags, const char* format, ...);
KA_EXPORT int ka_emit_hvf(ka_handle_t* handle, ka_emit_flags_t flags, const char* format,
                          va_list ap);

/* One field without a format string; roles "V" when NULL. */
KA_EXPORT int ka_emit_field(const char* roles, const char* content, const char* format,
                            const char* encoding, ...);
KA_EXPORT int ka_emit_field_h(ka_handle_t* handle, const char* roles, const char* content,
                              const char* format, const char* encoding, ...);
KA_EXPORT int ka_emit_field_hv(ka_handle_t* handle, const char* roles, const char* content,
                               const char* format, const char* encoding, va_list ap);

/* Attribute of the next XML element (printf format); returns its length. */
KA_EXPORT int ka_attr(const char* name, const char* format, ...) KA_PRINTF(2, 3);
KA_EXPORT int ka_attr_h(ka_handle_t* handle, const char* name, const char* format, ...)
    KA_PRINTF(3, 4);
KA_EXPORT int ka_attr_hv(ka_handle_t* handle, const char* name, const char* format, va_list ap)
    KA_PRINTF(3, 0);

/* ---- hierarchy ------------------------------------------------------------ */

KA_EXPORT int ka_open_container(const char* name);
KA_EXPORT int ka_open_container_h(ka_handle_t* handle, const char* name);
KA_EXPORT int ka_open_container_d(const char* name);
KA_EXPORT int ka_open_container_hd(ka_handle_t* handle, const char* name);
KA_EXPORT int ka_close_container(const char* name);
KA_EXPORT int ka_close_container_h(ka_handle_t* handle, const char* name);
KA_EXPORT int ka_close_container_d(void);
KA_EXPORT int ka_close_container_hd(ka_handle_t* handle);

KA_EXPORT int ka_open_list(const char* name);
KA_EXPORT int ka_open_list_h(ka_handle_t* handle, const char* name);
KA_EXPORT int ka_open_list_d(const char* name);
KA_EXPORT int ka_open_list_hd(ka_handle_t* handle, const char* name);
KA_EXPORT int ka_close_list(const char* name);
KA_EXPORT int ka_close_list_h(ka_handle_t* handle, const char* name);
KA_EXPORT int ka_close_list_d(void);
KA_EXPORT int ka_close_list_hd(ka_handle_t* handle);

KA_EXPORT int ka_open_instance(const char* name);
KA_EXPORT int ka_open_instance_h(ka_handle_t* handle, const char* name);
KA_EXPORT int ka_open_instance_d(const char* name);
KA_EXPORT int ka_open_instance_hd(ka_handle_t* handle, const char* name);
KA_EXPORT int ka_close_instance(const char* name);
KA_EXPORT int ka_close_instance_h(ka_handle_t* handle, const char* name);
KA_EXPORT int ka_close_instance_d(void);
KA_EXPORT int ka_close_instance_hd(ka_handle_t* handle);

/* A marker fences the stack: levels opened before it cannot be closed
 * until it is closed. */
KA_EXPORT int ka_open_marker(const char* name);
KA_EXPORT int ka_open_marker_h(ka_handle_t* handle, const char* name);
KA_EXPORT int ka_close_marker(const char* name);
KA_EXPORT int ka_close_marker_h(ka_handle_t* handle, const char* name);

/* Writes the stack to standard error. */
KA_EXPORT void ka_dump_stack(ka_handle_t* handle);

/* ---- options -------------------------------------------------------------- */

/* Long ("json,pretty,indent=4") or compact (":JPi4") options; 0 or -1. */
KA_EXPORT int ka_set_options(ka_handle_t* handle, const char* options);
/* Applies and removes every "--libka" argument; returns the new count (with
 * argv[count] set to NULL) or -1.  "--libka-check" exits with status 121. */
KA_EXPORT int ka_parse_args(int argc, char** argv);

/* ---- inspection ----------------------------------------------------------- */

/* Called for each gettext field with content that is not a value. */
typedef void (*ka_simplify_field_fn)(const char* content, int length, int plural);
/* Returns a string to release with ka_free, or NULL on a parse error. */
KA_EXPORT char* ka_simplify_format(ka_handle_t* handle, const char* format, int with_numbers,
                                   ka_simplify_field_fn field_callback);
/* Prints the fields (up to the one of type 0) on standard output. */
KA_EXPORT void ka_dump_fields(const ka_field_t* fields);

/* ---- retained formats ----------------------------------------------------- */

/* The cache is keyed by the format's address: retain constant strings only.
 * Lookups and additions are safe from any thread; clearing frees entries,
 * so no other thread may be emitting a retained format meanwhile. */
KA_EXPORT void ka_retain_clear(const char* format);
KA_EXPORT void ka_retain_clear_all(void);

/* ---- warnings, errors and messages ---------------------------------------- */

/* Plain warnings on standard error ("program: text[: error text]"), shown
 * whatever the flags.  The _err forms finish the default handle and exit. */
KA_EXPORT void ka_warn(const char* format, ...) KA_PRINTF(1, 2);
KA_EXPORT void ka_warnx(const char* format, ...) KA_PRINTF(1, 2);
KA_EXPORT void ka_warn_c(int code, const char* format, ...) KA_PRINTF(2, 3);
KA_EXPORT void ka_warn_hc(ka_handle_t* handle, int code, const char* format, ...) KA_PRINTF(3, 4);
KA_EXPORT void ka_err(int status, const char* format, ...) KA_PRINTF(2, 3) KA_NORETURN;
KA_EXPORT void ka_errx(int status, const char* format, ...) KA_PRINTF(2, 3) KA_NORETURN;
KA_EXPORT void ka_errc(int status, int code, const char* format, ...) KA_PRINTF(3, 4) KA_NORETURN;

/* Structured warnings and errors: the format is an emitter format, rendered
 * inside a "__warning" or "__error" container fenced by a marker. */
KA_EXPORT void ka_emit_warnx(const char* format, ...);
KA_EXPORT void ka_emit_warn(const char* format, ...);
KA_EXPORT void ka_emit_warn_c(int code, const char* format, ...);
KA_EXPORT void ka_emit_warn_hc(ka_handle_t* handle, int code, const char* format, ...);
KA_EXPORT void ka_emit_warn_hcv(ka_handle_t* handle, int as_warning, int code, const char* format,
                                va_list ap);
KA_EXPORT void ka_emit_errx(int status, const char* format, ...) KA_NORETURN;
KA_EXPORT void ka_emit_err(int status, const char* format, ...) KA_NORETURN;
KA_EXPORT void ka_emit_errc(int status, int code, const char* format, ...) KA_NORETURN;
KA_EXPORT void ka_emit_err_v(int status, int code, const char* format, va_list ap) KA_NORETURN;

/* Messages (printf formats) in the output of text, XML and HTML styles. */
KA_EXPORT void ka_message(const char* format, ...) KA_PRINTF(1, 2);
KA_EXPORT void ka_message_e(const char* format, ...) KA_PRINTF(1, 2);
KA_EXPORT void ka_message_c(int code, const char* format, ...) KA_PRINTF(2, 3);
KA_EXPORT void ka_message_hc(ka_handle_t* handle, int code, const char* format, ...)
    KA_PRINTF(3, 4);
KA_EXPORT void ka_message_hcv(ka_handle_t* handle, int code, const char* format, va_list ap)
    KA_PRINTF(3, 0);

/* Error reports: standard error in text style, an "error" container in XML
 * and JSON, an error div in HTML. */
KA_EXPORT void ka_error(const char* format, ...) KA_PRINTF(1, 2);
KA_EXPORT void ka_error_h(ka_handle_t* handle, const char* format, ...) KA_PRINTF(2, 3);
KA_EXPORT void ka_error_hv(ka_handle_t* handle, const char* format, va_list ap) KA_PRINTF(2, 0);

/* ---- encoders ---------------------------------------------------------------- */

typedef struct ka_encoder_entry_s ka_encoder_entry_t;

/* What a plug-in's ka_encoder_library_init receives: the emitter sets
 * version to 1; the plug-in fills in function and returns 0. */
typedef struct ka_encoder_init_args_s {
  int version;
  ka_encoder_fn function;
} ka_encoder_init_args_t;
typedef int (*ka_encoder_library_init_fn)(ka_encoder_init_args_t* args);

/* Keeps an existing registration of the name; NULL when out of memory. */
KA_EXPORT ka_encoder_entry_t* ka_encoder_register(const char* name, ka_encoder_fn encoder);
KA_EXPORT void ka_encoder_unregister(const char* name);
/* Appends a directory searched for NAME.enc; 0 or -1. */
KA_EXPORT int ka_encoder_path_add(const char* dir);
/* Gives the handle the encoder (loading "DIR/NAME.enc" when needed) and
 * sends "create".  Names holding '/' or ':' are refused. */
KA_EXPORT int ka_encoder_init(ka_handle_t* handle, const char* name);
/* NULL when the encoder cannot be had. */
KA_EXPORT ka_handle_t* ka_encoder_create(const char* name, ka_flags_t flags);
/* -1 when the handle has no encoder. */
KA_EXPORT int ka_encoder_handle(ka_handle_t* handle, unsigned op, const char* name,
                                const char* value);
KA_EXPORT const char* ka_encoder_op_name(unsigned op);
/* Unloads every encoder and forgets the search path.  REQUIRES: no handle
 * still uses an unloaded encoder. */
KA_EXPORT void ka_encoders_clean(void);

#ifdef __cplusplus
}
#endif

#endif /* KA_KA_H */
