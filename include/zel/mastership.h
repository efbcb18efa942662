/*
 * libzel mastership and failover state.
 *
 * The operating system's mastership machinery keeps the state of the local
 * routing engine (RE) and of the replication state machines in kernel
 * attributes; these calls name the attributes, fix their encodings and
 * combine them with the chassis kind.
 *
 * Conventions:
 *  - Nothing is cached: every call reads the kernel again, so a change made
 *    by another process is seen by the next call.  The only state kept is
 *    the exported record `mcluster_context`, refreshed at every read
 *    (rewritten when it changed).
 *  - Queries never fail: a failed read makes a boolean query 0.
 *  - Getters and setters return the result of the kernel call: 0, or -1
 *    with errno.  A null name or pointer or an out-of-range value gives -1
 *    with errno EINVAL without touching the attribute.
 *  - Nothing here logs.  Queries may run on several threads at once; setters
 *    change what every thread reads (see docs/threads.md).
 */
#ifndef ZEL_MASTERSHIP_H
#define ZEL_MASTERSHIP_H

#include <stddef.h>
#include <stdint.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

/* ---- mastership of the local RE ----------------------------------------- */

/* Values of "hw.re.mastership". */
#define MCONTROL_RE_BACKUP 0
#define MCONTROL_RE_MASTER 1
#define MCONTROL_RE_FPC 2 /* this node is a line card running the RE software */

/* Protocol modes and line-card modes (mcontrol_get_protocol_mode,
 * mcontrol_get_linecard_mode). */
#define MCONTROL_PROTOCOL_NONE 0
#define MCONTROL_PROTOCOL_MASTER 1
#define MCONTROL_PROTOCOL_BACKUP 2
#define MCONTROL_LINECARD_NONE 0
#define MCONTROL_LINECARD_MASTER 4
#define MCONTROL_LINECARD_BACKUP 8

/* RE capability record filled by mcontrol_get_re_cap. */
typedef struct mcontrol_re_cap {
  uint32_t protocol_mode; /* MCONTROL_PROTOCOL_* */
  uint32_t linecard_mode; /* MCONTROL_LINECARD_* */
  uint32_t is_master;     /* mcontrol_re_is_master() */
} mcontrol_re_cap_t;

/* "hw.re.mastership" reads 1, 0, 2 respectively. */
ZEL_EXPORT unsigned int mcontrol_re_is_master(void);
ZEL_EXPORT unsigned int mcontrol_re_is_backup(void);
ZEL_EXPORT unsigned int mcontrol_is_fpc(void);

/* Reads "hw.re.mastership" into *STATE; returns the read's result. */
ZEL_EXPORT int mcontrol_re_get_state(int32_t* state);

/* Ask for a change of mastership (write 1 or 0 to "hw.re.mastership"),
 * or publish the keepalive value; return the write's result. */
ZEL_EXPORT int mcontrol_re_set_master(void);
ZEL_EXPORT int mcontrol_re_set_backup(void);
ZEL_EXPORT int mcontrol_re_set_keepalive_sysctl(int32_t value);

/* "hw.re.role"; 0 when unreadable. */
ZEL_EXPORT int mcontrol_get_re_role(void);

/* 1 once after mastership was lost to a keepalive time-out: consumes the
 * flag "hw.re.mastership_lost" (clears it) when it reads 1. */
ZEL_EXPORT unsigned int mcontrol_re_is_mastership_timedout(void);
/* Whether a new master must reboot: on an enhanced-broadband system or a
 * router-member virtual chassis, when no in-service upgrade runs. */
ZEL_EXPORT unsigned int mcontrol_re_is_master_reboot_required(void);
/* Mastership was lost and a reboot is required (the flag is kept). */
ZEL_EXPORT unsigned int mcontrol_re_is_master_reboot_pending(void);

/* The current model is a switch chassis (model 10 or 49); 0 without a
 * model record. */
ZEL_EXPORT unsigned int mcontrol_is_switch_chassis(void);
/* The TNP chassis id is 0, or this is a switch chassis. */
ZEL_EXPORT unsigned int mcontrol_is_global_chassis(void);
/* Master of a line-card chassis (not of the global chassis). */
ZEL_EXPORT unsigned int mcontrol_re_is_local_master(void);
/* Master of the whole system. */
ZEL_EXPORT unsigned int mcontrol_re_is_global_master(void);

/* MCONTROL_PROTOCOL_*: the RE's role in the multi-chassis protocol. */
ZEL_EXPORT unsigned int mcontrol_get_protocol_mode(void);
/* MCONTROL_LINECARD_*: the RE's role inside its line-card chassis. */
ZEL_EXPORT unsigned int mcontrol_get_linecard_mode(void);
/* Fills *CAP; does nothing for a null CAP. */
ZEL_EXPORT void mcontrol_get_re_cap(mcontrol_re_cap_t* cap);

/* ---- the other RE ----------------------------------------------------------- */

/* "hw.ore.alive" / "hw.ore.present" > 0. */
ZEL_EXPORT unsigned int other_re_alive(void);
ZEL_EXPORT unsigned int other_re_present(void);
/* 1 in a cluster or a multi-chassis virtual chassis, else as above. */
ZEL_EXPORT unsigned int peer_re_alive(void);
ZEL_EXPORT unsigned int peer_re_present(void);

/* The other RE's management-port Ethernet address ("hw.ore.fxp0_hw_addr",
 * read only when failover is configured) into the 6 bytes at OUT.  The
 * text must be one of 00:11:22:aa:bb:cc, 0011.22aa.bbcc, 001122aabbcc
 * (hexadecimal digits in either case).  Returns 1 when OUT holds the
 * address, else 0. */
ZEL_EXPORT unsigned int get_other_re_fxp0_hwaddr(uint8_t* out);

/* ---- failover, replication and multichassis state ---------------------- */

/* State value: bit 1 configured, bit 0 ready (0 to 3).  Error value: 0 to
 * 3, meaning owned by the daemon that writes it. */
#define REPL_STATE_READY 0x1u
#define REPL_STATE_CONFIGURED 0x2u
#define REPL_STATE_MAX 3u
#define REPL_ERROR_MAX 3u

/* Generic calls; the first argument is the state (or error) attribute. */
ZEL_EXPORT int repl_is_configured(const char* state_name); /* state >= 2 */
ZEL_EXPORT int repl_is_ready(const char* state_name);      /* state 1 or 3 */
ZEL_EXPORT int repl_get_state(const char* state_name, int32_t* state);
ZEL_EXPORT int repl_set_state(const char* state_name, uint32_t state);
ZEL_EXPORT int repl_get_error(const char* error_name, int32_t* error);
ZEL_EXPORT int repl_set_error(const char* error_name, uint32_t error);

/* Graceful switchover between the two REs of a chassis:
 * "hw.re.failover", "hw.re.failover_error". */
ZEL_EXPORT int failover_is_configured(void);
ZEL_EXPORT int failover_is_ready(void);
ZEL_EXPORT int failover_get_state(int32_t* state);
ZEL_EXPORT int failover_set_state(uint32_t state);
ZEL_EXPORT int failover_get_error(int32_t* error);
ZEL_EXPORT int failover_set_error(uint32_t error);

/* The same inside a virtual-chassis member:
 * "hw.re.local_failover", "hw.re.local_failover_error". */
ZEL_EXPORT int local_failover_is_configured(void);
ZEL_EXPORT int local_failover_is_ready(void);
ZEL_EXPORT int local_failover_get_state(int32_t* state);
ZEL_EXPORT int local_failover_set_state(uint32_t state);
ZEL_EXPORT int local_failover_get_error(int32_t* error);
ZEL_EXPORT int local_failover_set_error(uint32_t error);

/* Multichassis replication:
 * "hw.re.multichassis", "hw.re.multichassis_error". */
ZEL_EXPORT int multichassis_is_configured(void);
ZEL_EXPORT int multichassis_is_ready(void);
ZEL_EXPORT int multichassis_get_state(int32_t* state);
ZEL_EXPORT int multichassis_set_state(uint32_t state);
ZEL_EXPORT int multichassis_get_error(int32_t* error);
ZEL_EXPORT int multichassis_set_error(uint32_t error);

/* Backup RE with failover (local failover) ready. */
ZEL_EXPORT int is_switchover_slave(void);
ZEL_EXPORT int is_local_switchover_slave(void);
/* Line-card chassis master with multichassis replication ready. */
ZEL_EXPORT int is_multichassis_lcc_master(void);

/* Flags of the backup (slave peer) RE; readers answer the value, 0 when
 * unreadable; setters return the write's result. */
ZEL_EXPORT int failover_is_slave_peer_gres_ready(void);
ZEL_EXPORT int failover_set_slave_ready_status(uint32_t status);
ZEL_EXPORT int failover_is_local_slave_peer_gres_ready(void);
ZEL_EXPORT int failover_set_local_slave_ready_status(uint32_t status);
ZEL_EXPORT int failover_slave_peer_cleanup_complete(void);
ZEL_EXPORT int failover_set_slave_completed_cleanup(uint32_t status);

/* ---- multi-cluster context ---------------------------------------------- */

/*
 * Copy of the kernel attribute "hw.re.mcluster_context" (14 bytes),
 * rewritten by every call that uses it (the protocol and line-card modes
 * here, the cluster slot conversions of the topology calls).  When the
 * attribute cannot be read it holds the default record: all zero except
 * byte 5, which is 1, and the cluster counts as not active.
 */
#define MCLUSTER_CONTEXT_SIZE 14
#define MCLUSTER_CONTEXT_SYSCTL "hw.re.mcluster_context"

typedef struct mcluster_context_s {
  uint8_t active; /* 0: multi-cluster mode active (non-zero) */
  uint8_t reserved_1;
  uint8_t protocol_role; /* 2: 1 master, 2 backup inside the cluster */
  uint8_t primary_node;  /* 3: primary node id + 1 */
  uint8_t reserved_4;
  uint8_t reserved_5;      /* 5: 1 in the default record */
  uint8_t fpcs_per_member; /* 6: FPC slots per cluster member */
  uint8_t reserved_7[7];
} mcluster_context_t;

ZEL_EXPORT extern mcluster_context_t mcluster_context;

ZEL_END_DECLS

#endif /* ZEL_MASTERSHIP_H */
