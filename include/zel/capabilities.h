/*
 * libzel multi-chassis capability record and node-virtualization platform
 * attributes: the answers that need nothing but the record and the
 * domain manager's files.  <zel/hostname.h> includes this header.
 *
 * Conventions:
 *  - Predicates answer 1 or 0 and never fail; a failed kernel read or a
 *    missing record gives the documented default.
 *  - State is process-wide.  Queries may run on several threads at once;
 *    setters and direct reads of the exported record may not (see
 *    docs/threads.md).
 *  - Records handed in stay owned by the caller.
 */
#ifndef ZEL_CAPABILITIES_H
#define ZEL_CAPABILITIES_H

#include <stddef.h>
#include <stdint.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

/* ======================================================================
 * Multi-chassis capability record
 *
 * One 320-byte record per RE, exchanged whole with the kernel attribute
 * "hw.re.zelhost_capabilities_update" (a read returns the kernel's copy, a
 * write replaces it).  Every integer field is stored big-endian, as the
 * kernel hands it over; the fields are byte arrays so that the layout has
 * no padding and the byte order is explicit.  Bytes not named here are
 * reserved: they are kept as read and written back unchanged.
 *
 * Process-wide: the record `nmchassis_caps` and the pointer
 * `nmchassis_cap_p`, null until a record was loaded or defaulted, then
 * pointing at `nmchassis_caps` for the life of the process.  Readers load
 * the record when none is active and answer their documented default when
 * it still cannot be loaded.  A reload rewrites the record in place when
 * it changed; the readers below work on their thread's copy, so read the
 * record through them while other threads use the library.
 * ====================================================================== */

#define NMCHASSIS_CAPS_SIZE 320
#define NMCHASSIS_CAPS_SYSCTL "hw.re.zelhost_capabilities_update"

typedef struct nmchassis_capabilities {
    uint8_t protocol_group[4];        /*   0 u32: NMCHASSIS_GROUP_* */
    uint8_t chassis_kind[4];          /*   4 u32: NMCHASSIS_KIND_* */
    uint8_t cluster_id;               /*   8 u8: 0 to 15 in TNP addresses */
    uint8_t ext_cluster_id;           /*   9 u8 */
    uint8_t reserved_10[2];
    uint8_t max_fpc_slot[4];          /*  12 u32: highest FPC slot */
    uint8_t fpc_slot_total[4];        /*  16 u32: across all chassis */
    uint8_t reserved_20[192];
    uint8_t flags[4];                 /* 212 u32: NMCHASSIS_FLAG_SUBGROUP_* */
    uint8_t re_protocol_mode;         /* 216 u8: NMCHASSIS_RE_PROTOCOL_* */
    uint8_t reserved_217[7];
    uint8_t chassis_presence_mask[8]; /* 224 u64: one bit per chassis */
    uint8_t base_chassis_id[4];       /* 232 u32 */
    uint8_t chassis_count[4];         /* 236 u32 */
    uint8_t local_chassis_id[4];      /* 240 u32: low byte is the TNP id */
    uint8_t reserved_244[16];
    uint8_t sd_flags[4];              /* 260 u32: NMCHASSIS_SD_VALID */
    uint8_t max_dest[4];              /* 264 u32 */
    uint8_t pwr_overshoot[4];         /* 268 u32 */
    uint8_t reserved_272[36];
    uint8_t sd_mode[4];               /* 308 u32: 0 none, 1 PSD, 2 RSD */
    uint8_t local_psd_id[4];          /* 312 u32 */
    uint8_t reserved_316[4];
} nmchassis_capabilities_t;

/* Protocol groups. */
#define NMCHASSIS_GROUP_NONE 0
#define NMCHASSIS_GROUP_DARBIN 1
#define NMCHASSIS_GROUP_FENRIC 2
#define NMCHASSIS_GROUP_CLUSTER 3
#define NMCHASSIS_GROUP_NODE_SLICING 4
#define NMCHASSIS_GROUP_MC_VIRTUAL_CHASSIS 5
#define NMCHASSIS_GROUP_KWR 6
#define NMCHASSIS_GROUP_PLAIN 7

/* Chassis kinds. */
#define NMCHASSIS_KIND_STANDALONE 0
#define NMCHASSIS_KIND_SCC 1
#define NMCHASSIS_KIND_SFC 2
#define NMCHASSIS_KIND_LCC 3
#define NMCHASSIS_KIND_FPC_MEMBER 5
#define NMCHASSIS_KIND_BSYS 6

/* Protocol subgroups (group 5 only) and the flag values that carry them. */
#define NMCHASSIS_SUBGROUP_NONE 0
#define NMCHASSIS_SUBGROUP_SWITCH_VC 1
#define NMCHASSIS_SUBGROUP_ROUTER_VC 2
#define NMCHASSIS_FLAG_SUBGROUP_SWITCH_VC 0x8u
#define NMCHASSIS_FLAG_SUBGROUP_ROUTER_VC 0x4u

/* RE protocol modes. */
#define NMCHASSIS_RE_PROTOCOL_BLANK 0
#define NMCHASSIS_RE_PROTOCOL_MASTER 1
#define NMCHASSIS_RE_PROTOCOL_BACKUP 2
#define NMCHASSIS_RE_PROTOCOL_LCC 3

/* System-domain flag: the system-domain mode and PSD id are valid. */
#define NMCHASSIS_SD_VALID 0x1u

ZEL_EXPORT extern nmchassis_capabilities_t nmchassis_caps;
ZEL_EXPORT extern nmchassis_capabilities_t *nmchassis_cap_p;

/* --- loading and writing --- */

/* Reads the kernel's record into `nmchassis_caps` and activates it.
 * Returns 0, or the failed read's result (the active record, if any, and
 * the pointer stay as they were). */
ZEL_EXPORT int nmchassis_setup_capabilities(void);

/* Activates a zeroed record: standalone, group 0, one chassis. */
ZEL_EXPORT void nmchassis_default_capabilities_setup(void);

/* Writes CAPS (when not null) to the kernel, then reloads.  A failed write
 * activates the defaults and returns the write's result; otherwise returns
 * the reload's result. */
ZEL_EXPORT int nmchassis_update_capabilities(nmchassis_capabilities_t *caps);

/* Sets the local chassis id to MEMBER_ID + 1 and writes the record back;
 * returns the update's result, or the load's when no record is active. */
ZEL_EXPORT int nmchassis_set_vc_member_id(int member_id);

/* --- readers (value without a record in brackets) --- */

ZEL_EXPORT int nmchassis_get_protocol_group(void);          /* (0) */
ZEL_EXPORT int nmchassis_get_protocol_subgroup(void);       /* (0) */
/* The protocol-mode readers reload the record on every call; without any
 * record the mode reads 0 and none of the four predicates holds. */
ZEL_EXPORT int nmchassis_get_re_protocol_mode(void);        /* (0) */
ZEL_EXPORT int nmchassis_is_re_protocol_blank(void);
ZEL_EXPORT int nmchassis_is_re_protocol_master(void);
ZEL_EXPORT int nmchassis_is_re_protocol_backup(void);
ZEL_EXPORT int nmchassis_is_re_protocol_lcc(void);
ZEL_EXPORT int nmchassis_get_cluster_id(void);              /* (0) */
ZEL_EXPORT int nmchassis_get_ext_cluster_id(void);          /* (0) */
ZEL_EXPORT int nmchassis_get_local_chassis_id(void);        /* (0) */
ZEL_EXPORT int nmchassis_get_vc_member_id(void);            /* (62) */
ZEL_EXPORT uint64_t nmchassis_get_chassis_presence_mask(void); /* (1) */
/* Reloads on every call; 0 when the reload fails. */
ZEL_EXPORT int nmchassis_is_ch_pwr_overshoot(void);

/* --- in-memory setters (written by nmchassis_update_capabilities) --- */

/* Ignores groups outside 0 to 7. */
ZEL_EXPORT void nmchassis_set_protocol_group(int group);
/* For 0 to 7: clears both subgroup flags, then sets the one of subgroup 1
 * or 2; other values are ignored. */
ZEL_EXPORT void nmchassis_set_protocol_subgroup(int subgroup);

/* --- names and addresses --- */

/* Writes "blank", "master", "backup", "lcc" or "unknown" into BUF, which
 * must hold 8 bytes.  Returns 1, or 0 for a null BUF. */
ZEL_EXPORT int nmchassis_get_protocol_mode_to_string(int mode, char *buf);

/* (chassis id & 63) << 24 | (cluster id & 15) << 20 | (node & 63). */
ZEL_EXPORT uint32_t nmchassis_make_chassis_tnp_addr(int chassis_id, int node);
ZEL_EXPORT uint32_t nmchassis_make_primary_tnp_addr(int node); /* chassis 15 */
ZEL_EXPORT uint32_t nmchassis_make_local_tnp_addr(int node);

/* --- group, kind and subgroup predicates --- */

/* These two never load the record (0 when none is active). */
ZEL_EXPORT int nmchassis_is_scc(void);
ZEL_EXPORT int nmchassis_is_darbin(void);
ZEL_EXPORT int nmchassis_is_lcc(void);
ZEL_EXPORT int nmchassis_is_sfc(void);
ZEL_EXPORT int nmchassis_is_switch_chassis(void);
ZEL_EXPORT int nmchassis_is_fenric(void);
ZEL_EXPORT int nmchassis_cluster_is_enabled(void);
ZEL_EXPORT int nmchassis_is_mc_virtual_chassis(void);
ZEL_EXPORT int nmchassis_is_kwr(void);
ZEL_EXPORT int nmchassis_is_kwr_lcc(void);
ZEL_EXPORT int nmchassis_is_kwr_sfc(void);
ZEL_EXPORT int nmchassis_is_lcc_mc_group_none(void);
ZEL_EXPORT int nmchassis_is_mc_dw_virtual_chassis(void);
ZEL_EXPORT int nmchassis_is_mc_kv_virtual_chassis(void);
ZEL_EXPORT int nmchassis_is_brakm_vc_enabled(void);
ZEL_EXPORT int nmchassis_is_brakd_vc_enabled(void);

/* --- slot limits and conversions (value without a record in brackets) --- */

ZEL_EXPORT int nmchassis_get_router_max_fpc_slots(void);    /* (8) */
ZEL_EXPORT int nmchassis_get_max_fpc_slot(void);            /* (8) */
ZEL_EXPORT int nmchassis_get_max_lcc(void);                 /* (4) */
/* Reloads on every call; 0 when the reload fails. */
ZEL_EXPORT int nmchassis_get_max_chassis(void);
ZEL_EXPORT int nmchassis_get_max_chassis_id(void);          /* (0) */
/* FPC slot total / chassis count; a record without a chassis count is
 * taken as one chassis. */
ZEL_EXPORT int nmchassis_get_max_logical_fpc_slots_per_chassis(void); /* (8) */
ZEL_EXPORT int nmchassis_get_max_global_fpc_slot(void);     /* (0) */
ZEL_EXPORT int nmchassis_get_max_dest(void);                /* (64) */
ZEL_EXPORT int nmchassis_get_local_chassis_slot_number(void); /* (0) */
/* The global conversions answer -1 for a slot outside the FPC total (or a
 * record whose per-chassis count is 0). */
ZEL_EXPORT int nmchassis_global_fpc_slot_to_chassis_slot(int global_slot);
ZEL_EXPORT int nmchassis_global_fpc_slot_to_chassis_id(int global_slot);
ZEL_EXPORT int nmchassis_global_fpc_slot_to_local_fpc_slot(int global_slot);
/* Fills the non-null out pointers with the two conversions; returns 0. */
ZEL_EXPORT int nmchassis_global_fpc_slot_to_chassis_info(int global_slot,
                                                         int *chassis_slot,
                                                         int *local_slot);
ZEL_EXPORT int nmchassis_is_local_fpc_slot(int global_slot);
ZEL_EXPORT int nmchassis_local_fpc_slot_to_global_fpc_slot(int local_slot,
                                                           int chassis_slot);
ZEL_EXPORT int nmchassis_is_chassis_slot_number_valid(int kind, int slot);
ZEL_EXPORT int nmchassis_chassis_slot_number_to_chassis_id(int kind, int slot);
/* (id + 1) and (id - 1), modulo 256. */
ZEL_EXPORT int nmchassis_logical_id_to_chassis_id(int logical_id);
ZEL_EXPORT int nmchassis_chassis_id_to_logical_id(int chassis_id);

/* --- node slicing (GNF) ---
 * 1 for success, 0 for failure.  A GNF id must be 1 to 10 (as 8 bits), or
 * the call answers 0 without touching the kernel. */

ZEL_EXPORT int nmchassis_set_gnf_af_capable_fpc_mask(uint32_t high,
                                                      uint32_t low);
/* Sets (FLAG non-zero) or clears bit FPC_SLOT (0 to 63). */
ZEL_EXPORT int nmchassis_set_gnf_af_capable_fpc_slot(int fpc_slot,
                                                      uint8_t flag);
ZEL_EXPORT int nmchassis_set_gnf_fpc_mask(int gnf_id, uint64_t mask);
ZEL_EXPORT int nmchassis_get_gnf_fpc_mask(int gnf_id, uint64_t *mask);
ZEL_EXPORT int nmchassis_set_gnf_config_mask(uint32_t mask);
ZEL_EXPORT int nmchassis_set_gnf_config_status(int gnf_id, uint8_t flag);
ZEL_EXPORT int nmchassis_is_gnf_configured(int gnf_id);
ZEL_EXPORT int nmchassis_get_bsys_fpc_gnf_id(uint8_t fpc_slot,
                                             uint8_t *gnf_id);

/* ====================== end of the capability record ====================== */

/* ---- node-virtualization platform attributes ---- */

/*
 * On a node-virtualization platform the REs run as virtual machines on two
 * servers, described by the domain manager in small attribute files: one
 * "key=value" line per attribute; readers take every whitespace-separated
 * word holding "=" (key before the first "=", value after it).  Nothing is
 * cached: every call reads the files again.  The fixed paths below are
 * taken under $ZEL_ROOT; paths passed by the caller are used as given.
 * Failures are reported by the result alone (errno as the failing call set
 * it, EINVAL for bad arguments, ENOENT for a missing key).
 */
#define NMCHASSIS_NODE_VIRT_ATTR_FILE \
    "/var/third-party/cfg/hvx/platform_attributes.conf"
#define NMCHASSIS_NODE_VIRT_INTF_FILE \
    "/var/third-party/cfg/hvx/platform_interface.conf"
#define NMCHASSIS_NODE_VIRT_HOSTS_FILE "/etc/hosts"

/* Copies the value of KEY in the attribute file PATH into VALUE (cut to
 * SIZE - 1 bytes, terminated); the first matching word wins.  Returns 0,
 * or -1 for a null argument, a SIZE of 0, an unreadable file or an absent
 * key. */
ZEL_EXPORT int nmchassis_get_platform_attr(const char *path, const char *key,
                                           char *value, size_t size);

/* Sets KEY to VALUE in the attribute file PATH: the new line comes first,
 * the other attribute lines follow unchanged, lines without "=" and old
 * lines of KEY are dropped.  Writers serialise on an exclusive flock of
 * PATH + ".lck" and replace the file by renaming PATH + "+" over it, so
 * readers see the old or the new file, never a mix.  REQUIRES: KEY is not
 * empty and holds no "=" or white space; VALUE holds no white space
 * (otherwise -1 with EINVAL).  Returns 0, or -1 with errno; the file is
 * left untouched on failure. */
ZEL_EXPORT int nmchassis_write_platform_attr(const char *path,
                                             const char *key,
                                             const char *value);

/* "platform_type" of the attributes file is "NODE_VIRTUALIZATION". */
ZEL_EXPORT int nmchassis_is_node_virt_platform(void);

/* The server hosting this RE ("server" of the interface file): 0 or 1;
 * -1 for any other value or a missing file or key. */
ZEL_EXPORT int nmchassis_get_node_virt_slot(void);

/* "server1" on server 1, "server0" otherwise; the peer gets the other
 * name.  Static texts. */
ZEL_EXPORT const char *nmchassis_ui_get_local_node_virt_name(void);
ZEL_EXPORT const char *nmchassis_ui_get_peer_node_virt_name(void);

/* Looks NAME up in the hosts file PATH ("ADDRESS NAME ..." lines): a line
 * matches when NAME begins with its second field.  Copies the first field
 * of the first match into ADDR (cut to SIZE - 1, terminated) and returns
 * 0; -1 for a null argument, a SIZE of 0, an unreadable file or no
 * match. */
ZEL_EXPORT int nmchassis_get_hosts_address(const char *path, const char *name,
                                           char *addr, size_t size);

/* The IPv4 address of endpoint NAME, in network order: NAME + "_address"
 * of the interface file, else NAME in the hosts file; 0 when neither knows
 * a valid address.  When TEXT is not null it receives the address text,
 * or "0.0.0.0" when the answer is 0 (cut to SIZE - 1, terminated). */
ZEL_EXPORT uint32_t nmchassis_get_node_virt_address(const char *name,
                                                    char *text, size_t size);

ZEL_END_DECLS

#endif /* ZEL_CAPABILITIES_H */
