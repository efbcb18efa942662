/*
 * libzel logging facility.
 *
 * One process-wide facility carries every diagnostic of the library.  A
 * message has a syslog priority (only its low three bits, the severity, are
 * examined; the full priority reaches syslog and the log function) and may
 * carry a structured event tag with a null-terminated list of the names of
 * its arguments.  The state (mode, level, log function) is process-wide;
 * any thread may log or change it at any time, a change applying to the
 * events that start after it.
 *
 * Mode bits: 1 writes to standard error, 2 writes to syslog or, for tagged
 * events when a log function is registered, to that function.  Initial mode
 * 1, initial level LOG_INFO.  An emergency message (severity 0) always ends
 * the process, whatever the mode.  errno is preserved.
 */
#ifndef ZEL_LOGGING_H
#define ZEL_LOGGING_H

#include <stdarg.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

/* Registered sink for tagged events: (priority, event tag, logical-system
 * argument, tag-name list, format, arguments).  Its result is ignored. */
typedef int (*logging_logfunc_t)(int priority, const char *tag, void *lsys,
                                 const char **tag_names, const char *fmt,
                                 va_list ap);

/* Sets the mode bits; returns the previous mode. */
ZEL_EXPORT unsigned int logging_set_mode(unsigned int mode);

/* Sets the level; returns the previous one.  Also sets the syslog mask to
 * every priority from 0 up to LEVEL. */
ZEL_EXPORT int logging_set_level(int level);

/* Installs the sink for tagged events; null removes it. */
ZEL_EXPORT void logging_register_logfunc(logging_logfunc_t func);

ZEL_EXPORT void vlogging_event(int priority, const char *tag, void *lsys,
                               const char **tag_names, const char *fmt,
                               va_list ap) ZEL_PRINTF(5, 0);
ZEL_EXPORT void logging_event_ls(int priority, const char *tag, void *lsys,
                                 const char **tag_names, const char *fmt, ...)
    ZEL_PRINTF(5, 6);
ZEL_EXPORT void logging_event(int priority, const char *tag,
                              const char **tag_names, const char *fmt, ...)
    ZEL_PRINTF(4, 5);
ZEL_EXPORT void vlogging(int priority, const char *fmt, va_list ap)
    ZEL_PRINTF(2, 0);
ZEL_EXPORT void logging(int priority, const char *fmt, ...) ZEL_PRINTF(2, 3);

ZEL_END_DECLS

#endif /* ZEL_LOGGING_H */
