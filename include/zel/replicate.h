/*
 * libzel remote routing-engine operations: file copies between routing
 * engines, replication of files to and from the other RE, removals on the
 * backup RE, and the readiness of both REs for a graceful switchover.
 *
 * Conventions:
 *  - Replication operations answer errno-style codes: 0 on success or when
 *    the operation does not apply on this RE (wrong role, peer absent),
 *    2 (ENOENT) when the peer's hostname is unknown, 13 (EACCES) when a
 *    local file to be pushed does not exist, 22 (EINVAL) for a bad
 *    argument; otherwise the copy's own answer (0 done, 1 failed, -1 no
 *    pipe could be made).
 *  - Every path or name that reaches a shell on the peer (remote paths of
 *    copies, the names in removal commands) must be plain data: no white
 *    space or control character, no shell metacharacter, no leading '-'.
 *    Patterns of the multi-file pulls may also hold the wildcards '*', '?',
 *    '[' and ']'.  Anything else is refused with 22 and errno EINVAL before
 *    a process is started.
 *  - A wait flag selects the waiting copy (it returns when the copy has
 *    ended, or kills it after TIMEOUT seconds, 0 meaning no limit) or the
 *    detached one (it starts the copy and returns at once; the copy is
 *    never reported back and leaves no child to reap).
 *  - Address families: 41 (AF_TNP, the internal network) or 2 (AF_INET);
 *    the calls without the "_af" suffix use 41.
 *  - The programs run are "/bin/rcp" and "/usr/bin/rsh" under ZEL_ROOT.
 *  - Transport: ZEL_TRANSPORT=ssh runs every remote operation (commands,
 *    attribute reads, copies, removals, readiness reads) over OpenSSH
 *    instead ("/usr/bin/ssh", "/usr/bin/scp"): batch mode, the peer's host
 *    key checked against the pinned file ZEL_SSH_KNOWN_HOSTS alone, this
 *    host proved by the key ZEL_SSH_KEY, as ZEL_SSH_USER on port
 *    ZEL_SSH_PORT.  Results and errno keep their meaning; why ssh failed
 *    (host key refused, key not accepted, peer down, no ssh server) is
 *    logged at error priority.  Unusable settings fail the operation
 *    before anything starts (errno EINVAL, or ENOENT/EACCES for the key
 *    and known-hosts files), and so does any ZEL_TRANSPORT other than
 *    "rsh" or "ssh".  One master connection per peer is shared by the
 *    operations of this process: its socket lives in a private 0700
 *    directory, it ends after ZEL_SSH_PERSIST idle seconds, and at exit.
 *  - Process-wide state: the pid of the copy being timed (used by the
 *    SIGALRM handler while a timed copy runs).  Run timed copies one at a
 *    time per process; the caller's signal mask, SIGALRM action and
 *    interval timer are restored when a timed copy ends.
 */
#ifndef ZEL_REPLICATE_H
#define ZEL_REPLICATE_H

#include <stddef.h>
#include <stdint.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

/* ---- remote commands and remote attribute reads ----
 *
 * Both run the remote-shell transport in a forked child that an alarm
 * bounds, and need the superuser (EPERM otherwise).  IRI is the internal
 * routing instance of the peer (1 by default).
 */

/*
 * Runs COMMAND on HOSTNAME and stores its standard output (not terminated)
 * in BUFFER of *CAPACITY bytes; the capacity must exceed the output, so
 * output that fills the buffer fails with ENOMEM.  A null BUFFER with a
 * non-zero capacity runs the command for its status only (the output goes
 * to a 1024-byte scratch buffer).  Gives up after TIMEOUT seconds.
 * Result: 0 (*CAPACITY = output length); with KEEP_STATUS, the wait status
 * (exit code << 8) when the remote command exited non-zero; -1 with errno
 * and *CAPACITY = 0 on failure.
 */
ZEL_EXPORT int mchassis_re_command_execute_status_by_iri(const char *command, char *buffer,
                                                         unsigned *capacity, unsigned timeout,
                                                         const char *hostname, int iri,
                                                         uint8_t keep_status);
ZEL_EXPORT int mchassis_re_command_execute_by_iri(const char *command, char *buffer,
                                                  unsigned *capacity, unsigned timeout,
                                                  const char *hostname, int iri);
ZEL_EXPORT int mchassis_re_command_execute(const char *command, char *buffer, unsigned *capacity,
                                           unsigned timeout, const char *hostname);
ZEL_EXPORT int mchassis_re_command_execute_status(const char *command, char *buffer,
                                                  unsigned *capacity, unsigned timeout,
                                                  const char *hostname, uint8_t keep_status);
/* On the other RE of this chassis; 0 without doing anything when it is
 * absent or not alive. */
ZEL_EXPORT int other_re_command_execute_by_iri(const char *command, char *buffer,
                                               unsigned *capacity, unsigned timeout, int iri);
ZEL_EXPORT int other_re_command_execute(const char *command, char *buffer, unsigned *capacity,
                                        unsigned timeout);

/*
 * Reads attribute NAME of HOSTNAME with the length conventions of a local
 * sysctlbyname: a null BUF asks for the size (value and newline); the
 * value arrives NUL-terminated and *LEN receives its length.  NAME may hold
 * only letters, digits, '.', '_' and '-' (EINVAL).  Errors: EINVAL, EPERM,
 * ENOENT (no or malformed answer, empty value), ENOMEM (value longer than
 * the buffer), or the failing call's errno.  Each read is tried retry
 * count + 1 times, each bounded by the process-wide time-out.
 */
ZEL_EXPORT int rhost_sysctlbyname_byiri_get(const char *name, void *buf, size_t *len,
                                            const char *hostname, int iri);
ZEL_EXPORT int rhost_sysctlbyname_get(const char *name, void *buf, size_t *len,
                                      const char *hostname);
/* The other RE; 0 with *LEN = 0 when it is not alive. */
ZEL_EXPORT int other_re_sysctlbyname_byiri_get(const char *name, void *buf, size_t *len, int iri);
ZEL_EXPORT int other_re_sysctlbyname_get(const char *name, void *buf, size_t *len);
/* Typed reads: a decimal 32-bit value; two decimal numbers "HIGH LOW" for
 * 64 bits.  Text that does not convert: -1 with EINVAL (a 32-bit output is
 * written with the leading number anyway). */
ZEL_EXPORT int rhost_sysctlbyname_int32_t_get(const char *name, int32_t *out,
                                              const char *hostname);
ZEL_EXPORT int other_re_sysctlbyname_byiri_int32_t_get(const char *name, int32_t *out, int iri);
ZEL_EXPORT int rhost_sysctlbyname_uint64_get(const char *name, uint64_t *out,
                                             const char *hostname);
/* Process-wide settings (initially 5 seconds and no retry); each answers
 * the previous value.  A negative retry count is refused. */
ZEL_EXPORT int rhost_sysctl_timeout_set(int seconds);
ZEL_EXPORT int rhost_sysctl_retry_count_set(int count);
/* Single silent attempt, 5 seconds; 0 with *LEN = 0 without starting
 * anything when PRESENCE_MASK has no bit of "net.tnp.re_presence_bitmap". */
ZEL_EXPORT int mchassis_re_sysctlbyname_get(const char *name, void *buf, size_t *len,
                                            uint32_t presence_mask, const char *hostname);

/* ---- end of remote commands and remote attribute reads ---- */

/* ---- file copies and replication operations -------------------------------- */

/* Tag lists of the copy events: entry 1 "LIBZEL_REPLICATE_RCP_ERROR"
 * ("operation", "operational-status"), entry 2
 * "LIBZEL_REPLICATE_RCP_EXEC_FAILED" ("error-message"), entry 3
 * "LIBZEL_REPLICATE_RCP_FORK_ERROR" (none); entries 0 and 4 are empty.
 * Each list is null-terminated and also exported by itself. */
ZEL_EXPORT extern const char **const errmsg_norvo_replicate_file_tags[5];
ZEL_EXPORT extern const char *errmsg_norvo_replicate_file_tags_0[];
ZEL_EXPORT extern const char *errmsg_norvo_replicate_file_tags_1[];
ZEL_EXPORT extern const char *errmsg_norvo_replicate_file_tags_2[];
ZEL_EXPORT extern const char *errmsg_norvo_replicate_file_tags_3[];
ZEL_EXPORT extern const char *errmsg_norvo_replicate_file_tags_4[];

/* Pushes of FILE to the same path on the peer (detached copies).  The
 * local file must exist (13).
 *  replicate_file(_af)                 other RE, when this RE is master and
 *                                      the other RE present; the other RE
 *                                      must be alive (else 2)
 *  replicate_file_to_local_backup_re   replicate_file_af over AF_INET on a
 *                                      kv-series virtual chassis whose
 *                                      control plane is IP
 *                                      ("net.inet.ip_control_plane" 1),
 *                                      else over AF_TNP
 *  replicate_file_to_backup_re(_af)    in a cluster the peer RE, when it is
 *                                      present and this RE's protocol mode
 *                                      is 1; outside a cluster
 *                                      replicate_file_af
 *  replicate_file_to_protocol_backup_re  the protocol peer, when a protocol
 *                                      group is set, the peer present and
 *                                      this RE the protocol master */
ZEL_EXPORT int replicate_file_af(const char *file, int af);
ZEL_EXPORT int replicate_file(const char *file);
ZEL_EXPORT int replicate_file_to_local_backup_re(const char *file);
ZEL_EXPORT int replicate_file_to_backup_re_af(const char *file, int af);
ZEL_EXPORT int replicate_file_to_backup_re(const char *file);
ZEL_EXPORT int replicate_file_to_protocol_backup_re(const char *file);

/* Pushes that may wait.  In a cluster the peer RE must be present (and,
 * with CHECK_ALIVE, alive), whatever the roles; outside a cluster these
 * are rcopy_wait_file(_af) pushes.  REPLACE_PROCESS makes the waiting copy
 * replace the calling process instead of running in a child. */
ZEL_EXPORT int replicate_rcopy_wait_file_to_peer_re_af(
    const char *file, uint8_t wait, unsigned int timeout, uint8_t check_alive,
    uint8_t replace_process, int af);
ZEL_EXPORT int replicate_rcopy_wait_file_to_peer_re(
    const char *file, uint8_t wait, unsigned int timeout, uint8_t check_alive,
    uint8_t replace_process);
ZEL_EXPORT int replicate_rcopy_wait_file_to_protocol_peer_re(
    const char *file, uint8_t wait, unsigned int timeout, uint8_t check_alive,
    uint8_t replace_process);
ZEL_EXPORT int replicate_rcopy_wait_file_to_local_peer_re(
    const char *file, uint8_t wait, unsigned int timeout, uint8_t check_alive,
    uint8_t replace_process);

/* Pulls from the peer.  They apply on the backup side: the other RE when
 * this RE is backup (pull_*), the cluster peer when this RE's protocol
 * mode is not 1 (replicate_pull_*_from_master_re*, the other-RE pull
 * outside a cluster), the protocol peer when this RE is not the protocol
 * master.  The remote file is not checked: a missing one shows as a failed
 * waiting copy.  Local destination: FILE itself; the directory of PATTERN
 * for the multi-file pulls (an empty pattern does nothing); for directory
 * pulls DIR when it ends with '/', else its parent (the protocol pull uses
 * DIR itself).  The _no_errlog forms do not log a failed copy. */
ZEL_EXPORT int pull_file_af(const char *file, uint8_t wait,
                            unsigned int timeout, int af);
ZEL_EXPORT int pull_file(const char *file, uint8_t wait, unsigned int timeout);
ZEL_EXPORT int replicate_pull_file_from_master_re_af(const char *file,
                                                     uint8_t wait,
                                                     unsigned int timeout,
                                                     int af);
ZEL_EXPORT int replicate_pull_file_from_master_re(const char *file,
                                                  uint8_t wait,
                                                  unsigned int timeout);
ZEL_EXPORT int replicate_pull_file_from_protocol_master_re_af(
    const char *file, uint8_t wait, unsigned int timeout, int af);
ZEL_EXPORT int replicate_pull_file_from_protocol_master_re(
    const char *file, uint8_t wait, unsigned int timeout);
ZEL_EXPORT int pull_multi_files_af(const char *pattern, uint8_t wait,
                                   unsigned int timeout, int af);
ZEL_EXPORT int pull_multi_files(const char *pattern, uint8_t wait,
                                unsigned int timeout);
ZEL_EXPORT int replicate_pull_multi_files_from_local_master_re(
    const char *pattern, uint8_t wait, unsigned int timeout);
ZEL_EXPORT int replicate_pull_multi_files_from_master_re_af(
    const char *pattern, uint8_t wait, unsigned int timeout, int af);
ZEL_EXPORT int replicate_pull_multi_files_from_master_re(const char *pattern,
                                                         uint8_t wait,
                                                         unsigned int timeout);
ZEL_EXPORT int replicate_pull_multi_files_from_protocol_master_re(
    const char *pattern, uint8_t wait, unsigned int timeout);
ZEL_EXPORT int pull_dir_af(const char *dir, uint8_t wait, unsigned int timeout,
                           int af);
ZEL_EXPORT int pull_dir(const char *dir, uint8_t wait, unsigned int timeout);
ZEL_EXPORT int pull_dir_no_errlog(const char *dir, uint8_t wait,
                                  unsigned int timeout);
ZEL_EXPORT int replicate_pull_dir_from_master_re_af(const char *dir,
                                                    uint8_t wait,
                                                    unsigned int timeout,
                                                    int af);
ZEL_EXPORT int replicate_pull_dir_from_master_re(const char *dir, uint8_t wait,
                                                 unsigned int timeout);
ZEL_EXPORT int replicate_pull_dir_from_protocol_master_re(const char *dir,
                                                          uint8_t wait,
                                                          unsigned int timeout);
ZEL_EXPORT int replicate_pull_dir_from_protocol_master_re_no_errlog(
    const char *dir, uint8_t wait, unsigned int timeout);

/* General copies with the other RE (rcopy_) or a guest network function's
 * master RE "gnf<N>-master" (rcopy_gnf_).  DIRECTION 1 pulls NAME from the
 * peer into REMOTE_NAME (null: NAME); any other value pushes NAME to
 * REMOTE_NAME (null: NAME) on the peer.  Result 1 when the other RE is
 * down or absent (errno EHOSTDOWN; liveness only with CHECK_ALIVE), when a
 * file to push is missing or the peer has no name, or when the copy
 * failed.  The name read on the peer must be plain (22); the local one
 * only must not begin with '-'. */
ZEL_EXPORT int rcopy_wait_file_af(const char *name, const char *remote_name,
                                  int direction, uint8_t wait,
                                  unsigned int timeout, uint8_t check_alive,
                                  uint8_t replace_process, int af);
ZEL_EXPORT int rcopy_wait_file(const char *name, const char *remote_name,
                               int direction, uint8_t wait,
                               unsigned int timeout, uint8_t check_alive,
                               uint8_t replace_process);
ZEL_EXPORT int rcopy_gnf_wait_file_af(const char *name,
                                      const char *remote_name, int direction,
                                      uint8_t wait, unsigned int timeout,
                                      uint8_t replace_process,
                                      uint8_t function, int af);
ZEL_EXPORT int rcopy_gnf_wait_file(const char *name, const char *remote_name,
                                   int direction, uint8_t wait,
                                   unsigned int timeout,
                                   uint8_t replace_process, uint8_t function);

/* Waiting copy of SOURCE to DESTINATION, either of which may be
 * "host:path"; a failure is logged.  Result 0, 1 or -1 as above. */
ZEL_EXPORT int rcp_wait_file_af(const char *source, const char *destination,
                                uint8_t recursive, unsigned int timeout,
                                uint8_t l_flag, uint8_t replace_process,
                                int af);
ZEL_EXPORT int rcp_wait_file(const char *source, const char *destination,
                             uint8_t recursive, unsigned int timeout,
                             uint8_t l_flag, uint8_t replace_process);

/* Removals on the backup RE: "rm FILE" run there (the other RE when this
 * RE is master; in a cluster the peer RE when this RE's protocol mode is
 * 1).  remove_files_from_backup_re first copies the local FILE (it must
 * exist: 13) to the peer, waiting up to 60 seconds (a failed copy answers
 * its result and runs nothing), then runs the lease clean-up program
 * "/usr/sbin/cleanup_lease_entries FILE" there.  The commands run
 * detached and are not reported back. */
ZEL_EXPORT int remove_backup_re_file(const char *file);
ZEL_EXPORT int remove_file_from_backup_re(const char *file);
ZEL_EXPORT int remove_files_from_backup_re(const char *file);

/* Runs COMMAND on HOST through the remote-shell program with a 30-second
 * limit, detached: the call returns 0 at once and leaves no child to reap
 * (22 for a null command or a HOST that is not a plain name).  The words
 * of COMMAND are split at spaces and tabs; the program's argument vector
 * holds at most 127 entries, further words are dropped.  The command runs
 * with standard input from /dev/null. */
ZEL_EXPORT int rsh_to_re_af(const char *host, const char *command, int af);
ZEL_EXPORT int rsh_to_re(const char *host, const char *command);

/* Asks every shared ssh master connection of this process to end, waits
 * for them (a few seconds at most) and answers how many there were.  The
 * library also does so at exit; a daemon may call it before it forks
 * workers or goes idle.  0 under the remote shell. */
ZEL_EXPORT int zel_ssh_close_masters(void);

/* ---- end of file copies and replication operations ------------------------- */

/* ---- graceful-switchover readiness ----------------------------------------- */

/* 1 when replication runs and the backup RE has synchronised without
 * errors and declared itself ready (on the master also the forwarding
 * engines); else 0, the reason logged at error priority.  The answer is
 * read from this RE's kernel attributes (mcontrol_re_is_gres_ready) or
 * from the other RE's (other_re_is_gres_ready; errno EINVAL after a
 * malformed remote value).  The error texts are built in a static buffer
 * per function: concurrent calls may mix them. */
ZEL_EXPORT int mcontrol_re_is_gres_ready(void);
ZEL_EXPORT int other_re_is_gres_ready(void);

/* ---- end of graceful-switchover readiness ---------------------------------- */

ZEL_END_DECLS

#endif /* ZEL_REPLICATE_H */
