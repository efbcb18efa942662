/*
 * Symbol visibility for libzel.  The library is built with hidden
 * visibility; every exported function and datum carries ZEL_EXPORT.
 */
#ifndef ZEL_EXPORT_H
#define ZEL_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define ZEL_EXPORT __attribute__((visibility("default")))
#define ZEL_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define ZEL_EXPORT
#define ZEL_PRINTF(fmt, first)
#endif

#ifdef __cplusplus
#define ZEL_BEGIN_DECLS extern "C" {
#define ZEL_END_DECLS }
#else
#define ZEL_BEGIN_DECLS
#define ZEL_END_DECLS
#endif

#endif /* ZEL_EXPORT_H */
