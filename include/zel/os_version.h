/*
 * libzel platform layer: the software version record and time texts.
 *
 * Every program or component of the operating system carries one version
 * record, laid out field by field at fixed offsets so that any reader
 * (version reports, the session handshake) finds the same bytes.  This
 * library's own record is sw_version.
 *
 * Conventions:
 *  - All texts are NUL-terminated within their field.
 *  - The record is constant process-wide data.
 */
#ifndef ZEL_OS_VERSION_H
#define ZEL_OS_VERSION_H

#include <stdint.h>
#include <time.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

#define SW_VERSION_SIZE 1860

typedef struct sw_version_s {
  uint32_t sv_marker;          /*    0 record marker (SW_VERSION_MARKER) */
  char sv_release_type;        /*    4 release type letter, such as 'R' */
  uint8_t sv_major;            /*    5 major release */
  uint16_t sv_minor;           /*    6 minor release */
  uint16_t sv_release_number;  /*    8 release within the minor release */
  char sv_release[160];        /*   10 release string, "1.2R3" */
  char sv_builder[16];         /*  170 account that made the build */
  char sv_build_date[36];      /*  186 "YYYY-MM-DD HH:MM:SS ZONE" */
  char sv_banner[772];         /*  222 "NAME release REL built by WHO on DATE" */
  char sv_build_line[512];     /*  994 "HOST:DIRECTORY" */
  char sv_build_host[32];      /* 1506 build host */
  char sv_build_dir[256];      /* 1538 build directory */
  char sv_component[64];       /* 1794 component name, upper case */
  uint16_t sv_additional;      /* 1858 additional release number, 0: none */
} sw_version_t;

#define SW_VERSION_MARKER 0x53575652u /* "SWVR" */

/* This library's version record. */
ZEL_EXPORT extern const sw_version_t sw_version;

/*
 * WHEN as local time, "YYYY-MM-DD HH:MM:SS ZONE".  The text lives in a
 * buffer of the calling thread, valid until its next call.
 */
ZEL_EXPORT const char *norvo_time_isostr(time_t when);

ZEL_END_DECLS

#endif /* ZEL_OS_VERSION_H */
