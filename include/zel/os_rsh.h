/*
 * libzel platform layer: the remote-shell transport.
 *
 * A client of the standard rsh protocol that stands in for the operating
 * system's rcmd_af/rcmd_rt and its "shell" service entry.  The names are
 * the library's own; the C library's rcmd family is never replaced.
 *
 * Conventions:
 *  - Ports are in network byte order, as in a servent's s_port.
 *  - The connection starts from a reserved port (512..1023), so the caller
 *    needs the superuser or CAP_NET_BIND_SERVICE.
 *  - Address families AF_INET (2) and ZEL_AF_TNP (41) both run over IPv4;
 *    AF_UNSPEC means IPv4 too.  Other families fail with EAFNOSUPPORT.
 *  - Host names resolve through the internal host table named by
 *    ZEL_TNP_HOSTS (hosts-file format: ADDRESS NAME [ALIAS...]), then the
 *    system resolver.  An unknown name fails with ENOENT.
 *  - Every descriptor the transport opens is close-on-exec; no descriptor
 *    survives a failed call.  Its own writes never raise SIGPIPE (a caller
 *    that writes to the connection uses MSG_NOSIGNAL or ignores SIGPIPE).
 *  - It writes nothing to standard error, so it is safe in a child that
 *    closed its low descriptors: the reason of a failure that errno alone
 *    does not tell is kept for zel_rcmd_error().
 *  - The calls block until the peer answers; a caller that must not hang
 *    bounds them itself (for example with an alarm in a child process).
 *  - Process-wide state: the canonical host name buffer (*ahost) and the
 *    reason of the last failure.  Neither is locked.
 */
#ifndef ZEL_OS_RSH_H
#define ZEL_OS_RSH_H

#include <stddef.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

/* Address family of the internal network. */
#define ZEL_AF_TNP 41

/* Default remote-shell port, used when ZEL_RSH_PORT is unset or empty. */
#define ZEL_RSH_DEFAULT_PORT 514

/*
 * Port of a service, network byte order, or -1 with errno.  Knows the
 * remote-shell service "shell" (alias "cmd") over "rdp", "tcp" or any
 * protocol (PROTO null): ZEL_RSH_PORT, else 514.  Unknown services fail with
 * ENOENT; a ZEL_RSH_PORT that is not a number from 1 to 65535 with EINVAL.
 */
ZEL_EXPORT int zel_getservbyname_port(const char *name, const char *proto);

/*
 * Runs CMD as REMUSER on the host *AHOST, as LOCUSER of this host.  On
 * success *AHOST points to the canonical name of the host (process-wide
 * buffer) and the result is the connected descriptor: the command's
 * standard input and output and, when FD2P is null, its standard error.
 * With FD2P non-null a second connection carries the standard error and
 * its descriptor is stored in *FD2P.
 * Failure: -1 with errno; *FD2P is then -1.  A peer that refuses the
 * command fails with EACCES (its message: zel_rcmd_error()); a broken
 * exchange with EPROTO; connection errors keep the errno of the call;
 * all reserved ports taken gives EAGAIN, no privilege EACCES.
 */
ZEL_EXPORT int zel_rcmd_af(char **ahost, unsigned short rport,
                           const char *locuser, const char *remuser,
                           const char *cmd, int *fd2p, int af);

/*
 * The same through routing instance RTINSTANCE.  This platform has one
 * routing table: the instance is accepted and logged to syslog at debug
 * priority.
 */
ZEL_EXPORT int zel_rcmd_rt(char **ahost, unsigned short rport,
                           const char *locuser, const char *remuser,
                           const char *cmd, int *fd2p, int af,
                           int rtinstance);

/*
 * Flags of zel_rcmd_ex.
 *  ZEL_RCMD_STATUS  the command runs under a wrapper that reports its exit
 *                   status at the end of the error channel; read it with
 *                   zel_rcmd_collect or zel_rcmd_read_status.  REQUIRES
 *                   FD2P non-null (else EINVAL).
 */
#define ZEL_RCMD_STATUS 0x1u

ZEL_EXPORT int zel_rcmd_ex(char **ahost, unsigned short rport,
                           const char *locuser, const char *remuser,
                           const char *cmd, int *fd2p, int af,
                           int rtinstance, unsigned int flags);

/* Receives LEN bytes of DATA; answers 0 to go on, any other value stops
 * zel_rcmd_collect, which then returns that value. */
typedef int (*zel_rcmd_sink_t)(void *arg, const char *data, size_t len);

/*
 * Reads the connection REM and the error channel FD2 together until both
 * reach end of stream (a negative descriptor is skipped), passing what
 * arrives to OUT and ERR (null: discarded).  Reading both at once keeps a
 * command that writes much to one channel from stalling on the other.
 * With STATUS non-null, FD2 must come from a ZEL_RCMD_STATUS call (a
 * negative FD2 fails with EINVAL): the
 * status report is taken off the error channel (ERR never sees it) and
 * the command's exit code (0..255; 128+N after signal N) stored in
 * *STATUS.  Closes nothing.
 * Result: 0; a sink's non-zero answer; -1 with errno on a read error, or
 * EPROTO when the status report is missing (the command did not finish).
 */
ZEL_EXPORT int zel_rcmd_collect(int rem, int fd2, zel_rcmd_sink_t out,
                                zel_rcmd_sink_t err, void *arg, int *status);

/*
 * Reads the error channel FD2 of a ZEL_RCMD_STATUS call to its end and
 * stores the exit code in *STATUS.  The command's own error text goes to
 * ERRBUF (null: discarded) of *ERRLEN bytes, NUL-terminated and cut to
 * fit; *ERRLEN receives the stored length.  Use it once the connection
 * itself has been read to its end, or with little output.
 * Result: 0, or -1 with errno as for zel_rcmd_collect.
 */
ZEL_EXPORT int zel_rcmd_read_status(int fd2, char *errbuf, size_t *errlen,
                                    int *status);

/* Why the last call failed, when errno alone does not tell: the text a
 * peer refused with, a protocol failure, a name look-up's answer; ""
 * otherwise. */
ZEL_EXPORT const char *zel_rcmd_error(void);

ZEL_END_DECLS

#endif /* ZEL_OS_RSH_H */
