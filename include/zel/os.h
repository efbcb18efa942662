/*
 * libzel platform layer.
 *
 * The router operating system supplies kernel attributes, a platform
 * database, an internal network and a few programs.  On Linux this layer
 * provides the same interfaces over a simulated kernel: an attribute store
 * held in a text file (ZEL_SYSCTL_FILE) or, when that is unset, a built-in
 * default profile (a standalone chassis with two routing engines, this one
 * RE0 and master).
 *
 * Conventions:
 *  - Results are 0 on success and -1 with errno on failure unless stated.
 *    No call lets a C++ exception out: a failed allocation is ENOMEM (or
 *    the call's documented failure answer).
 *  - The store is process-wide; calls may come from any number of threads
 *    at once.  A file-backed store is shared between processes through the
 *    file: each write takes an exclusive lock on FILE.lck, re-reads the
 *    file, applies the change and replaces the file atomically (FILE.tmp
 *    and rename), so concurrent writers lose no update; a FILE.tmp left by
 *    a writer that was killed is removed by the next one.  Only writers
 *    create FILE.lck and FILE.tmp: reading a store creates no file and
 *    needs no free space.  A write on a full file system fails with ENOSPC
 *    and leaves the store as it was.  A symbolic link is followed: FILE is
 *    the file it names, so the lock, the counter below and the
 *    replacement all belong to that file.  Comments of the file are kept.
 *  - A write made through this layer by any process is seen by the next
 *    access in every process (a generation counter in FILE.lck, mapped
 *    shared).  An edit by other means (an editor, a redirection) is seen
 *    within a few milliseconds: the file itself is checked at most once per
 *    tick of the coarse monotonic clock.
 *  - Settings are read from the environment at each use; an empty value
 *    counts as unset:
 *      ZEL_SYSCTL_FILE   attribute store file of this RE; when unset, the
 *                        built-in default profile (the same as the shipped
 *                        profiles/standalone-dual-re.conf)
 *      ZEL_ROOT          prefix for the platform's fixed paths
 *      ZEL_PRODUCT_CONF  product configuration file
 *      ZEL_TNP_HOSTS     internal host table (hosts-file format)
 *      ZEL_RSH_PORT      remote-shell port (default 514)
 *
 * Store file, one entry per line, '#' starts a comment:
 *   hw.re.slotid = 0            integer: decimal or 0x hex, may be negative
 *   kern.norvo_hostname = re0   text; "quoted" forces text ("42"), and
 *                               \" and \\ stand for " and \ inside quotes
 *   hw.re.mcluster_context = hex:0000000000010000000000000000 (bytes)
 *   hw.re.failover = !EIO       exists, every read and write fails (EIO);
 *                               a number (!5) works too
 *   pvidb:platform.re_count = 2 platform database entry
 *
 * A broken store answers nothing: when ZEL_SYSCTL_FILE names a file that
 * does not exist or cannot be read, every read fails with ENOENT or the
 * errno of the failed read; when a line of it does not parse, every read
 * fails with EINVAL.  The reason ("attribute store FILE: No such file or
 * directory", "attribute store FILE:LINE: expected NAME = VALUE") goes
 * once to standard error, unless zel_store_check handed it over first.  A
 * missing file is created by the first zel_store_set.  An empty file is a
 * valid store without attributes.
 */
#ifndef ZEL_OS_H
#define ZEL_OS_H

#include <stddef.h>
#include <stdint.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

/*
 * Kernel attributes, BSD semantics.  Reading: oldp null asks for the size
 * (stored in *oldlenp: 4 or 8 for an integer, the length with the
 * terminating NUL for text, the byte count for bytes); a buffer too small
 * receives what fits, *oldlenp the amount copied, and the call fails with
 * ENOMEM.  An integer read with a length of 1, 2, 4 or 8 receives the value
 * at that width in native byte order; any other length receives its
 * decimal text.  Text reads receive the NUL-terminated text.
 *
 * Writing (newp non-null, oldp null): the name must exist (ENOENT).  An
 * integer entry takes an integer from a write of 1, 2, 4 or 8 bytes (1 and
 * 2 bytes unsigned, 4 and 8 signed) and bytes from any other length; a
 * text entry stays text (up to the first NUL) and a bytes entry stays
 * bytes.  A name or text holding a newline is refused with EINVAL.  An
 * entry injected as "!ERRNO" fails every read and write with that errno.
 *
 * Query by writing: a call with both oldp and newp reads the answer kept
 * under "NAME[KEY]", KEY being the written integer (1, 2, 4 or 8 bytes,
 * else EINVAL) in decimal (ENOENT when there is none).  The simulated
 * kernel knows one attribute that is also set this way: a write to
 * "hw.re.gnf_fpc_mask" of a 64-bit value with bit 0 set,
 * (mask << 8) | (gnf << 1) | 1, stores the mask under
 * "hw.re.gnf_fpc_mask[GNF]"; a value with bit 0 clear, gnf << 1, is the
 * query key for that GNF.
 */
ZEL_EXPORT int sysctlbyname(const char *name, void *oldp, size_t *oldlenp,
                            const void *newp, size_t newlen);

/*
 * Platform database ("pvidb:NAME" entries of the store, which sysctlbyname
 * does not see).  Copies the value of NAME into BUF: text NUL-terminated
 * and cut to LEN - 1; an integer at width LEN when LEN is 1, 2, 4 or 8
 * (native order), else as NUL-terminated decimal text; bytes as they are,
 * cut to LEN.  Returns 0 when found, 4 when absent (BUF untouched), N
 * for an entry written as "!N", and for a broken store the errno its
 * reads fail with (ENOMEM when memory runs out).
 */
ZEL_EXPORT int pvidb_get_value(const char *name, char *buf, size_t len);

/* Local TNP chassis id: "net.tnp.cid", 0 when absent. */
ZEL_EXPORT int tnp_get_cid(void);

/* This RE's slot, "hw.re.slotid"; negative when unreadable. */
ZEL_EXPORT int zel_sysctl_get_re_slotid(void);

/* Local virtual-chassis member id, "hw.vc.member_id"; -1 when absent. */
ZEL_EXPORT int zel_sysctl_get_vc_member_id(void);

/* Non-zero while an in-service upgrade runs: "hw.re.tissu_in_progress" > 0. */
ZEL_EXPORT int zel_sysctl_tissu_in_progress(void);

/* Output format the management session asked for:
 * "mgmt.session.ka_format", 0 when absent. */
ZEL_EXPORT int get_ka_format(void);

/* Path of the product configuration file: ZEL_PRODUCT_CONF, else
 * $ZEL_ROOT/etc/product.conf.  Points to process-wide storage that stays
 * unchanged until exit (a later call with other settings answers another
 * pointer). */
ZEL_EXPORT const char *path_velmora_product_conf(void);

/*
 * Applies ZEL_ROOT to one of the platform's fixed absolute paths
 * ("/var/db/platform", "/etc/hosts", "/bin/rcp", ...).  Writes the result
 * into BUF of SIZE bytes and returns BUF, or null with ERANGE when it does
 * not fit (EINVAL for a null PATH or BUF).  A relative path is copied
 * unchanged.
 */
ZEL_EXPORT char *zel_os_path(const char *path, char *buf, size_t size);

/*
 * In-process control of the attribute store, for tests and tools.
 *  zel_store_set      sets NAME from a value text in the store file's
 *                     syntax ("5", "0x10", "text", "\"42\"", "hex:0a0b",
 *                     "!EIO"); NAME may start with "pvidb:".
 *                     Unlike a write through sysctlbyname it creates the
 *                     name and replaces an injected failure.  EINVAL for a
 *                     bad name or value text, or a store file that does not
 *                     parse.
 *  zel_store_change   changes the existing NAME to a value text, keeping
 *                     its kind: an integer entry takes only an integer, a
 *                     bytes entry only "hex:" bytes, and a text entry takes
 *                     the text as written (unquoted "42" stays the text
 *                     "42").  "!ERRNO" may replace any entry, and an entry
 *                     holding a failure takes any value.  ENOENT when NAME
 *                     is absent, EINVAL for a bad name or value text, EDOM
 *                     for a value of another kind.  When KIND is not null,
 *                     *KIND receives the entry's kind ("integer", "text",
 *                     "bytes", "failure"; static texts), null when absent.
 *  zel_store_unset    removes NAME (ENOENT when absent).
 *  zel_store_load     replaces the store with FILE's entries and makes FILE
 *                     its backing file (null: the built-in default profile,
 *                     no backing file); ZEL_SYSCTL_FILE is then ignored
 *                     until zel_store_reset.  A file that cannot be read,
 *                     or holds a line that does not parse, gives a broken
 *                     store still backed by FILE (see above) and -1 with
 *                     the errno its reads fail with.
 *  zel_store_check    loads the store in force (the one zel_store_load
 *                     chose, else the one ZEL_SYSCTL_FILE names) and
 *                     answers its number of attributes (0 for an empty
 *                     file), or -1 with the errno reads fail with and, in
 *                     WHY (LEN bytes, may be null), the one-line reason:
 *                     "attribute store /typo: No such file or directory",
 *                     "attribute store FILE:LINE: expected NAME = VALUE".
 *                     The reason is then not printed on standard error.
 *  zel_store_reset    forgets everything; the next access starts again from
 *                     the environment (ZEL_SYSCTL_FILE or the default).
 * Each change to a file-backed store is written to its file.
 */
ZEL_EXPORT int zel_store_set(const char *name, const char *value);
ZEL_EXPORT int zel_store_change(const char *name, const char *value,
                                const char **kind);
ZEL_EXPORT int zel_store_unset(const char *name);
ZEL_EXPORT int zel_store_load(const char *file);
ZEL_EXPORT int zel_store_check(char *why, size_t len);
ZEL_EXPORT void zel_store_reset(void);

/*
 * Visits every entry in name order: NAME and its value in the store file's
 * syntax (integers in decimal, text as is, bytes as "hex:...", failures as
 * "!ERRNO").  Stops early and returns the callback's non-zero answer.
 * The visitor sees a snapshot and may use the store itself.  -1 with
 * EINVAL for a null VISIT, with the store's errno for a broken store.
 */
typedef int (*zel_store_visit_t)(const char *name, const char *value,
                                 void *arg);
ZEL_EXPORT int zel_store_foreach(zel_store_visit_t visit, void *arg);

ZEL_END_DECLS

#endif /* ZEL_OS_H */
