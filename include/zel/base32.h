/*
 * libzel base32 and bounded formatting.
 *
 * Base32 uses the lower-case RFC 4648 alphabet without padding.  The
 * decoder is lenient: upper and lower case are equal, "0" reads as "o" and
 * "1" as "l", and every other byte outside the alphabet is skipped.  Both
 * calls return 0 with errno EINVAL on any failure and then leave the
 * destination untouched; no terminating NUL is written.
 */
#ifndef ZEL_BASE32_H
#define ZEL_BASE32_H

#include <stddef.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

/* Encodes SRC_LEN bytes; returns the number of characters written
 * (ceil(src_len * 8 / 5)). */
ZEL_EXPORT size_t string_encode32(const void *src, size_t src_len, char *dst,
                                  size_t dst_size);

/* Decodes the valid characters of SRC; returns the number of bytes written.
 * A count of valid characters that is 1, 3 or 6 modulo 8 is refused. */
ZEL_EXPORT size_t string_decode32(const char *src, size_t src_len, void *dst,
                                  size_t dst_size);

/* vsnprintf that answers what it stored: the smaller of SIZE and the full
 * length; 0 for a null buffer, a zero or negative size, or a formatting
 * error (then the buffer holds ""). */
ZEL_EXPORT int snprintf_safe(char *buf, size_t size, const char *fmt, ...)
    ZEL_PRINTF(3, 4);

ZEL_END_DECLS

#endif /* ZEL_BASE32_H */
