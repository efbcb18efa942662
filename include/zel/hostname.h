/*
 * libzel chassis topology and routing-engine naming.
 *
 * Conventions:
 *  - Predicates answer 1 or 0 and never fail; a failed kernel read or a
 *    missing record gives the documented default.
 *  - State is process-wide.  Queries may run on several threads at once;
 *    setters and direct reads of the exported record may not (see
 *    docs/threads.md).
 *  - Records handed in stay owned by the caller.
 */
#ifndef ZEL_HOSTNAME_H
#define ZEL_HOSTNAME_H

#include <stddef.h>
#include <stdint.h>

#include <zel/capabilities.h>
#include <zel/export.h>

ZEL_BEGIN_DECLS

/* ---- chassis identity and slot arithmetic ---- */

/*
 * The mchassis_ generation answers from the TNP chassis id, the product
 * record and kernel attributes; the nmchassis_ generation reads the
 * capability record first and falls back to its mchassis_ twin.  Getters
 * answer a documented default when their source cannot be read (-1 for
 * slots, 63 for chassis ids, 255 for PSD ids, 0 for counts unless stated).
 * Facts that cannot change while a program runs (RE slots, limits,
 * virtual-chassis mode) are read once per process; presence, mastership
 * and system-domain mode are read at every call.
 */

/* Chassis kind: TNP chassis id (8 bits) of the local chassis. */
ZEL_EXPORT int mchassis_get_chassis_id(void);
ZEL_EXPORT int mchassis_is_single_by_cid(void);   /* chassis id 0 */
ZEL_EXPORT int mchassis_is_single(void);          /* chassis id 0 */
ZEL_EXPORT int mchassis_is_lcc(void);             /* an LCC chassis id */
ZEL_EXPORT int mchassis_is_scc(void);             /* model 10 */
ZEL_EXPORT int mchassis_is_darbin(void);          /* SCC or LCC */
ZEL_EXPORT int mchassis_is_switch_chassis(void);  /* SFC or SCC */
/* Not a switch chassis, chassis id not 0, and this RE is not backup. */
ZEL_EXPORT int mchassis_is_lcc_master(void);
ZEL_EXPORT int mchassis_is_sce(void);             /* model 63 */

/* System domains.  Mode: 0 none, 1 PSD, 2 RSD ("hw.re.sd_mode", read at
 * every call; 0 on product lines 10 and 20 and when unreadable). */
ZEL_EXPORT int mchassis_sd_get_mode_sysctl(void);
ZEL_EXPORT int mchassis_is_psd(void);
ZEL_EXPORT int mchassis_is_rsd(void);
ZEL_EXPORT int mchassis_is_system_domain(void);
ZEL_EXPORT int mchassis_is_rsd_or_standalone_chassis(void);
/* Local PSD id 1..10; 255 outside a PSD or when unreadable. */
ZEL_EXPORT int mchassis_get_local_psd_id(void);
/* PSD PSD_ID (taken as 8 bits) present: on an RSD from the PSD presence
 * bitmap, on a PSD whether it is the local one; 0 elsewhere. */
ZEL_EXPORT int mchassis_psd_is_present(int psd_id);
ZEL_EXPORT int mchassis_rsd_is_present(void);
ZEL_EXPORT int mchassis_get_sd_root_domain_id(void);  /* 0 when unreadable */

/* Routing engines.  Slots are cached after the first successful read;
 * -1 while unknown (the other RE's slot only while it is present). */
ZEL_EXPORT int mchassis_other_re_present(void);
ZEL_EXPORT int mchassis_get_re_slot(void);
ZEL_EXPORT int mchassis_get_ore_slot(void);
ZEL_EXPORT int mchassis_vm_mode(void);  /* cached, low 8 bits */

/* Virtual chassis. */
ZEL_EXPORT int mchassis_get_local_member_id(void);  /* -1 when unreadable */
ZEL_EXPORT int mchassis_is_virtual_chassis(void);
/* Large mode: 1 and *MAX_MEMBERS set when "hw.vc.enabled_large" is 1 and
 * the member limit is readable; 0 (nothing read) for a null pointer. */
ZEL_EXPORT int mchassis_is_virtual_chassis_large(int *max_members);
ZEL_EXPORT int mchassis_is_virtual_chassis_mixed_mode(void);  /* cached */
ZEL_EXPORT int mchassis_is_vc_master(void);
ZEL_EXPORT int mchassis_is_rql_vc_capable(void);
ZEL_EXPORT int mchassis_is_rql_modular_chassis(void);

/* Cluster. */
ZEL_EXPORT int mchassis_cluster_node_id(void);
ZEL_EXPORT int mchassis_cluster_primary_node_id(void);  /* -1 unreadable */

/* Board counts and services processing units. */
ZEL_EXPORT int mchassis_get_max_sfb_slots(void);
ZEL_EXPORT int mchassis_get_max_cb_slots(void);
ZEL_EXPORT int mchassis_is_sulmar_spu(void);
ZEL_EXPORT int mchassis_get_sulmar_pfe_per_fpc(void);  /* 4 unreadable */
ZEL_EXPORT int mchassis_get_sulmar_spuid(void);        /* -1 unreadable */
/* TNP address of SPU 0 of the card that owns TNP_ADDR. */
ZEL_EXPORT uint32_t mchassis_get_sulmar_spu0_tnp(uint32_t tnp_addr);

/* Root of a virtual disaggregated platform: set once at start-up. */
ZEL_EXPORT extern int mchassis_vpmh_root_bsd;
ZEL_EXPORT void set_vpmh_root_bsd(int value);
ZEL_EXPORT int mchassis_is_vpmh_root(void);

/* Second generation: capability record first, mchassis_ twin as fallback. */
ZEL_EXPORT int nmchassis_get_chassis_id(void);
ZEL_EXPORT int nmchassis_is_single_by_cid(void);
ZEL_EXPORT int nmchassis_is_sce(void);
/* System-domain mode from the record when its system-domain fields are
 * valid; get_sd_mode, is_rsd and is_system_domain reload it each call. */
ZEL_EXPORT int nmchassis_get_sd_mode(void);
ZEL_EXPORT int nmchassis_is_rsd(void);
ZEL_EXPORT int nmchassis_is_psd(void);
ZEL_EXPORT int nmchassis_is_system_domain(void);
ZEL_EXPORT int nmchassis_get_local_psd_id(void);
ZEL_EXPORT int nmchassis_is_single(void);
ZEL_EXPORT int nmchassis_is_rsd_or_standalone_chassis(void);
ZEL_EXPORT int nmchassis_is_rsd_or_standalone_chassis_or_psd(void);
ZEL_EXPORT int nmchassis_rsd_is_present(void);
ZEL_EXPORT int nmchassis_psd_is_present(int psd_id);
ZEL_EXPORT int nmchassis_ui_is_primary_chassis(void);
ZEL_EXPORT int nmchassis_ui_is_secondary_chassis(void);
ZEL_EXPORT int nmchassis_ui_is_switch_chassis_master(void);
ZEL_EXPORT int nmchassis_ui_lcc_is_present(int lcc_slot);
ZEL_EXPORT int nmchassis_is_virtual_chassis(void);
ZEL_EXPORT int nmchassis_get_local_member_id(void);  /* -1 outside a VC */
ZEL_EXPORT int nmchassis_is_vc_master(void);
ZEL_EXPORT int nmchassis_is_vc_backup(void);
ZEL_EXPORT int nmchassis_is_generic_protocol_master(void);
ZEL_EXPORT int nmchassis_is_generic_protocol_backup(void);
ZEL_EXPORT int nmchassis_is_vc_or_single_re_protocol_master(void);
ZEL_EXPORT int nmchassis_is_vc_or_single_re_protocol_backup(void);
ZEL_EXPORT int nmchassis_is_tissu_enabled(void);
ZEL_EXPORT int nmchassis_get_sd_root_domain_id(void);

/* LCC numbering.  LCC slot = LCC chassis id - 1.  On a single chassis no
 * slot is valid (slot bounds -1, chassis-id bounds 63).  Slots compare
 * unsigned, so -1 is never valid. */
ZEL_EXPORT int mchassis_get_router_max_lcc_slots(void);  /* cached; 0 */
ZEL_EXPORT int mchassis_lcc_slot_num_min(void);
ZEL_EXPORT int mchassis_lcc_slot_num_max(void);
ZEL_EXPORT int mchassis_lcc_slot_num_is_valid(int lcc_slot);
ZEL_EXPORT int mchassis_lcc_cid_min(void);
ZEL_EXPORT int mchassis_lcc_cid_max(void);
/* Chassis ids are taken as 8 bits. */
ZEL_EXPORT int mchassis_lcc_cid_is_valid(int chassis_id);
ZEL_EXPORT int mchassis_lcc_slot_num_to_lcc_cid(int lcc_slot);  /* or 63 */
ZEL_EXPORT int mchassis_lcc_cid_to_lcc_slot_num(int chassis_id); /* or -1 */
ZEL_EXPORT int mchassis_get_lcc_number(void);

/* FPC numbering: global slots across the router, local within a chassis
 * (or, with an active cluster context, within a cluster member). */
ZEL_EXPORT int mchassis_get_router_max_fpc_slots(void);
/* Installed by a platform that supplies its own per-LCC FPC count. */
ZEL_EXPORT extern int (*mchassis_get_max_fpc_slots_per_lcc_hook)(void);
/* FPC slots per LCC; 0 with errno EINVAL outside switch chassis, LCCs and
 * virtual chassis, or when the router has no LCC slots; 0 with the read's
 * errno when a limit is unreadable. */
ZEL_EXPORT int mchassis_get_max_fpc_slots_per_lcc(void);
/* Chassis id of a global FPC slot; 63 when the per-LCC count is not
 * positive. */
ZEL_EXPORT int mchassis_get_cid_from_fpc(int global_slot);
/* 0 and both out values, or -1 (null pointer, slot out of range, no
 * positive per-LCC count). */
ZEL_EXPORT int mchassis_scc_fpc_slot_to_lcc_fpc_slot(int global_slot,
                                                     int *lcc_slot,
                                                     int *local_slot);
ZEL_EXPORT int mchassis_lcc_fpc_slot_to_scc_fpc_slot(int lcc_slot,
                                                     int local_slot);
ZEL_EXPORT int mchassis_global_fpc_slot_to_local_fpc_slot(int global_slot,
                                                          int *member,
                                                          int *local_slot);
ZEL_EXPORT int mchassis_local_fpc_slot_to_global_fpc_slot(int member,
                                                          int local_slot);

/* Presence of LCCs and their REs (read at every call).  RE states: 2
 * master, 3 present, 0 absent. */
ZEL_EXPORT int mchassis_lcc_is_present(int lcc_slot);
/* Fills the non-null out states; returns the RE1 state. */
ZEL_EXPORT int mchassis_lcc_get_re_state(int lcc_slot, int *re0_state,
                                         int *re1_state);
/* 1 when the LCC's two REs agree (both present or both absent). */
ZEL_EXPORT int mchassis_lcc_both_res_are_present(int lcc_slot);
/* Bit k for every present LCC slot k; -1 when unreadable. */
ZEL_EXPORT int mchassis_get_lcc_presence_mask(void);
/* Set or clear bit LCC_SLOT (mod 32) of "hw.lcc.alive_mask"; returns the
 * failing read's or the write's result. */
ZEL_EXPORT int mchassis_set_lcc_presence(uint8_t present, int lcc_slot);
ZEL_EXPORT int mchassis_reset_lcc_presence(void);

/* ---- end of chassis identity and slot arithmetic ---- */
/* ---- routing-engine hostname grammar ----
 *
 * A hostname is prefix, chassis number, separator, role and RE number
 * ("lcc2-re1", "scc-master", "re0", "member3-backup").  Parsing ignores
 * case; forming writes lower case.
 *
 * Buffer convention of every forming and getting call: the caller passes a
 * buffer and a pointer to its size.  On return the size holds the length of
 * the complete name plus one, whether or not it fitted; the result is 0 when
 * it fitted and -1 with errno ERANGE when it did not (the buffer then holds
 * the truncated, terminated name).  Use ZEL_HOSTNAME_LIST_ENTRY_SIZE for
 * list entries and ZEL_HOSTNAME_SIZE for single names.
 *
 * Errors: -1 with errno EINVAL (bad argument or id), EFTYPE (the name does
 * not follow the grammar), EOPNOTSUPP (a name of another kind of system),
 * ERANGE (did not fit), ENOMEM (an internal field overflowed) or EHOSTDOWN
 * (the other RE is absent).
 */

/* EFTYPE ("inappropriate file type or format") does not exist on Linux.
 * This value lies far above every Linux errno (they end below 140), so it
 * collides with none; strerror() answers "Unknown error 2024" for it. */
#ifndef EFTYPE
#define EFTYPE 2024
#endif

#define ZEL_HOSTNAME_SIZE 256
#define ZEL_HOSTNAME_LIST_ENTRY_SIZE 85

/* Chassis ids the grammar knows. */
#define ZEL_CHASSIS_ID_STANDALONE 0
#define ZEL_CHASSIS_ID_SCC 16
#define ZEL_CHASSIS_ID_VC_PEER 33
#define ZEL_CHASSIS_ID_SFC0 34
#define ZEL_CHASSIS_ID_NODE_SLICING 62
#define ZEL_CHASSIS_ID_INVALID 63

/* What zel_hostname_tokenize found; fields in their historical order. */
typedef struct zel_hostname_token {
    uint8_t single_chassis; /* no chassis prefix */
    uint8_t multi_chassis;  /* prefix of a multi-chassis, system-domain or
                               router virtual-chassis system */
    uint8_t scc;
    uint8_t sfc;
    uint32_t sfc_number;
    uint8_t lcc;
    uint32_t lcc_number;    /* (uint32_t)-1 when none */
    uint8_t bsys;
    uint8_t gnf;
    uint8_t gnf_id;         /* 255 when none */
    uint8_t chassis_id;     /* 63 when not determined */
    uint8_t master;
    uint8_t backup;
    uint8_t re0;
    uint8_t re1;
    int32_t re_slot;        /* -1 when none */
    uint8_t fpc;
    int32_t fpc_slot;       /* -1 when none */
    uint8_t member;         /* member<n> and sc- */
    int32_t member_id;      /* -1 when none */
} zel_hostname_token_t;

/* Tag lists of the naming events: entry 1 "LIBZEL_INVALID_CHASSIS_ID",
 * entry 2 "LIBZEL_INVALID_RE_SLOT_ID"; entries 0 and 3 are empty. */
ZEL_EXPORT extern const char **const errmsg_norvo_hostname_tags[4];

/* "sfc0" to "sfc4". */
ZEL_EXPORT extern const char *const zel_host_prefix_sfc[5];

/* Parses NAME into TOKENS.  ALLOW_SINGLE accepts unprefixed names on a
 * multi-chassis system.  On failure TOKENS holds the nothing-parsed state
 * (flags 0, numbers -1, chassis id 63, gnf id 255). */
ZEL_EXPORT int zel_hostname_tokenize(const char *name,
                                     zel_hostname_token_t *tokens,
                                     uint8_t allow_single);

/* Accessors: a null record sets errno EINVAL and answers the value in
 * brackets. */
ZEL_EXPORT int zel_hostname_is_single_chassis(const zel_hostname_token_t *t); /* (0) */
ZEL_EXPORT int zel_hostname_is_multi_chassis(const zel_hostname_token_t *t);  /* (0) */
ZEL_EXPORT int zel_hostname_is_scc(const zel_hostname_token_t *t);            /* (0) */
ZEL_EXPORT int zel_hostname_is_lcc(const zel_hostname_token_t *t);            /* (0) */
ZEL_EXPORT int zel_hostname_is_master(const zel_hostname_token_t *t);         /* (0) */
ZEL_EXPORT int zel_hostname_is_re0(const zel_hostname_token_t *t);            /* (0) */
ZEL_EXPORT int zel_hostname_is_re1(const zel_hostname_token_t *t);            /* (0) */
ZEL_EXPORT int zel_hostname_to_chassis_id(const zel_hostname_token_t *t);     /* (63) */
ZEL_EXPORT int zel_hostname_to_re_slotid(const zel_hostname_token_t *t);      /* (-1) */
ZEL_EXPORT int zel_hostname_to_lcc_slot_num(const zel_hostname_token_t *t);   /* (-1) */

/* "fpc<digits>" (exact lower case, nothing after): the number; else -1. */
ZEL_EXPORT int zel_hostname_fpc_to_slotid(const char *name);

/* Chassis hostnames.  SLOT is 0 or 1; the _ore forms take this RE's slot
 * and name the other one; _master ignores the slot. */
ZEL_EXPORT int zel_hostname_form_chassis_re(char *buf, size_t *size, uint8_t chassis_id, int slot);
ZEL_EXPORT int zel_hostname_form_chassis_re0(char *buf, size_t *size, uint8_t chassis_id);
ZEL_EXPORT int zel_hostname_form_chassis_re1(char *buf, size_t *size, uint8_t chassis_id);
ZEL_EXPORT int zel_hostname_form_chassis_ore(char *buf, size_t *size, uint8_t chassis_id, int slot);
ZEL_EXPORT int zel_hostname_form_chassis_master(char *buf, size_t *size, uint8_t chassis_id);
ZEL_EXPORT int zel_hostname_form_scc_re(char *buf, size_t *size, int slot);
ZEL_EXPORT int zel_hostname_form_scc_re0(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_form_scc_re1(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_form_scc_ore(char *buf, size_t *size, int slot);
ZEL_EXPORT int zel_hostname_form_scc_master(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_form_single_re(char *buf, size_t *size, int slot);
ZEL_EXPORT int zel_hostname_form_single_re0(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_form_single_re1(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_form_single_ore(char *buf, size_t *size, int slot);
ZEL_EXPORT int zel_hostname_form_single_master(char *buf, size_t *size);
/* The local chassis (tnp_get_cid). */
ZEL_EXPORT int zel_hostname_form_re(char *buf, size_t *size, int slot);
ZEL_EXPORT int zel_hostname_form_re0(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_form_re1(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_form_ore(char *buf, size_t *size, int slot);
ZEL_EXPORT int zel_hostname_form_master(char *buf, size_t *size);
/* The other chassis of a two-chassis router virtual chassis. */
ZEL_EXPORT int zel_hostname_form_vc_peer_re(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_form_vc_master(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_form_fpc(char *buf, size_t *size, int fpc_slot);

/* Virtual-chassis hostnames; the model chooses FPC, RE-member or member
 * naming. */
ZEL_EXPORT int zel_hostname_form_virtual_chassis_re(char *buf, size_t *size, int slot, int member_id);
ZEL_EXPORT int zel_hostname_form_virtual_chassis_ore(char *buf, size_t *size, int slot, int member_id);
ZEL_EXPORT int zel_hostname_form_virtual_chassis_member_master(char *buf, size_t *size, int member_id);
ZEL_EXPORT int zel_hostname_form_virtual_chassis_member_backup(char *buf, size_t *size, int member_id);
ZEL_EXPORT int zel_hostname_form_virtual_chassis_member(char *buf, size_t *size, int member_id);
ZEL_EXPORT int zel_hostname_form_virtual_chassis_member_re(char *buf, size_t *size, int slot, int member_id);

/* Second generation: named from a chassis id, a chassis kind and a
 * protocol group of the capability record. */
ZEL_EXPORT int nzel_hostname_form_chassis_re(char *buf, size_t *size, int slot, int chassis_id,
                                             int chassis_kind, int protocol_group);
ZEL_EXPORT int nzel_hostname_form_chassis_ore(char *buf, size_t *size, int slot, int chassis_id,
                                              int chassis_kind, int protocol_group);
ZEL_EXPORT int nzel_hostname_form_chassis_master(char *buf, size_t *size, int chassis_id,
                                                 int chassis_kind, int protocol_group);

/* System domains: SIZE by value; 0, or -1 for a null buffer or a name that
 * did not fit; errno untouched.  Slot -1 names the master. */
ZEL_EXPORT int mchassis_rsd_hostname_form_re(char *buf, size_t size, int slot);
ZEL_EXPORT int mchassis_rsd_hostname_form_ore(char *buf, size_t size, int slot);
ZEL_EXPORT int mchassis_psd_hostname_form_re(char *buf, size_t size, uint8_t psd_id, int slot);
ZEL_EXPORT int mchassis_psd_hostname_form_ore(char *buf, size_t size, uint8_t psd_id, int slot);
ZEL_EXPORT int nmchassis_ui_rsd_hostname_form_re(char *buf, size_t size, int slot);
ZEL_EXPORT int nmchassis_ui_rsd_hostname_form_ore(char *buf, size_t size, int slot);
ZEL_EXPORT int nmchassis_ui_psd_hostname_form_re(char *buf, size_t size, uint8_t psd_id, int slot);
ZEL_EXPORT int nmchassis_ui_psd_hostname_form_ore(char *buf, size_t size, uint8_t psd_id, int slot);

/* Names of live REs.  zel_hostname_get keeps "kern.norvo_hostname" after
 * its first successful read. */
ZEL_EXPORT int zel_hostname_get(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_get_ore(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_get_re(char *buf, size_t *size, int slot);
ZEL_EXPORT int zel_hostname_get_re0(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_get_re1(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_get_master(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_get_backup(char *buf, size_t *size);
ZEL_EXPORT int zel_hostname_get_peer_re(char *buf, size_t *size);
/* A 256-byte buffer of the calling thread, overwritten by its next call;
 * null when no name can be given. */
ZEL_EXPORT const char *other_re_name(void);
ZEL_EXPORT const char *peer_re_name(void);
/* "node0" for node 1, "node1" for node 2; null otherwise or off a cluster. */
ZEL_EXPORT const char *nmchassis_get_cluster_tnp_name(int node);

/* ---- end of the routing-engine hostname grammar ---- */

/* ---- virtual-chassis membership and RE name lists ----
 *
 * A name list is an array of 85-byte entries (zel_name_entry_t), each one
 * NUL-terminated hostname.  Listers answer the number of entries written
 * (0 when none, for a null list or a failed kernel read) and take no
 * length: the caller provides room for the largest answer, two entries per
 * chassis or member addressed (20 for a normal virtual chassis, 64 for a
 * large one, 22 for a system-domain router).
 *
 * Selectors: 0 master (or the present REs of a chassis that has no master,
 * in the bitmap listers), 1 master, 2 backup, 3 every present RE, 4 RE0,
 * 5 RE1; 6 and above select nothing.
 */
typedef char zel_name_entry_t[ZEL_HOSTNAME_LIST_ENTRY_SIZE];

/* What a command addresses; filled by the command-line front end. */
typedef struct mchassis_re_name_request {
    uint8_t kind;      /* what to address (see the dispatchers) */
    uint8_t number;    /* LCC slot, PSD id, SFC number or member id */
    uint32_t selector; /* which REs of each chassis */
} mchassis_re_name_request_t;

/* Virtual-chassis membership.  Large mode ("hw.vc.enabled_large" reading 1)
 * has member ids 0 to 31, normal mode 0 to 9.  Nothing is cached. */
ZEL_EXPORT int mchassis_vc_member_is_present(int member_id);
ZEL_EXPORT int mchassis_get_vc_member_product_model(int member_id);
ZEL_EXPORT int mchassis_vc_member_is_ork(int member_id);
/* BUF holds 85 bytes; returns BUF. */
ZEL_EXPORT char *mchassis_get_vc_member_name(char *buf, int member_id);
ZEL_EXPORT int mchassis_are_vc_members_fpcs(void);
/* True also when the presence cannot be read. */
ZEL_EXPORT int nmchassis_is_single_member_vc(void);
ZEL_EXPORT int mchassis_get_all_vc_members(zel_name_entry_t *list, int selector);
ZEL_EXPORT int mchassis_get_all_remote_vc_members(zel_name_entry_t *list, int selector);
ZEL_EXPORT int mchassis_get_all_vc_lcc_members(zel_name_entry_t *list, uint8_t master);
ZEL_EXPORT int mchassis_get_all_vc_linecard_members(zel_name_entry_t *list, int selector);
ZEL_EXPORT int mchassis_get_vc_member_names(zel_name_entry_t *list, int member_id, int selector);
ZEL_EXPORT int nmchassis_ui_vc_member_is_present(int member_id);
/* Return BUF (85 bytes), or null when no name can be formed. */
ZEL_EXPORT char *nmchassis_ui_get_vc_member_name(char *buf, int member_id);
ZEL_EXPORT char *nmchassis_get_vc_member_name_re(char *buf, int member_id, uint8_t flag_a,
                                                 uint8_t flag_b);
ZEL_EXPORT int nmchassis_ui_get_all_vc_members(zel_name_entry_t *list);
ZEL_EXPORT int nmchassis_ui_get_all_remote_vc_members(zel_name_entry_t *list, int chassis_id);
ZEL_EXPORT int nmchassis_ui_get_all_remote_vc_backup_member_res(zel_name_entry_t *list);

/* Listers of the first generation. */
ZEL_EXPORT int mchassis_get_local_chassis_re(zel_name_entry_t *list, uint32_t selector);
ZEL_EXPORT int mchassis_get_lcc_re(zel_name_entry_t *list, uint32_t selector);
ZEL_EXPORT int mchassis_get_lcc_re_masters(zel_name_entry_t *list);
ZEL_EXPORT int mchassis_get_lcc_re_backups(zel_name_entry_t *list);
ZEL_EXPORT int mchassis_get_all_lcc_res(zel_name_entry_t *list, uint8_t masters);
ZEL_EXPORT int mchassis_get_rsd_re(zel_name_entry_t *list, uint32_t selector);
ZEL_EXPORT int mchassis_get_psd_name_request(zel_name_entry_t *list, int psd_id, uint32_t selector);
ZEL_EXPORT int mchassis_get_psd_re(zel_name_entry_t *list, uint32_t selector);
ZEL_EXPORT int mchassis_get_all_re(zel_name_entry_t *list, uint32_t selector);

/* Listers of the second generation.  The local and SFC listers answer -1
 * with errno EOPNOTSUPP for a null list or when no capability record can
 * be loaded. */
ZEL_EXPORT int nmchassis_ui_get_all_lcc_re_name(zel_name_entry_t *list, uint32_t selector);
ZEL_EXPORT int nmchassis_ui_get_local_chassis_re_name(zel_name_entry_t *list, uint32_t selector);
ZEL_EXPORT int nmchassis_ui_get_all_sfc_re_name(zel_name_entry_t *list, uint32_t selector);
ZEL_EXPORT int nmchassis_ui_get_rsd_re(zel_name_entry_t *list, uint32_t selector);
ZEL_EXPORT int nmchassis_ui_get_psd_name_request(zel_name_entry_t *list, int psd_id,
                                                 uint32_t selector);
ZEL_EXPORT int nmchassis_ui_get_psd_re(zel_name_entry_t *list, uint32_t selector);
/* -1 unless this is the root system of a system-domain router. */
ZEL_EXPORT int nmchassis_ui_get_all_secondary_chassis_re_names(zel_name_entry_t *list,
                                                              uint32_t selector);

/* Dispatchers: the lister the request's kind names; 0 for a kind that is
 * not one of the dispatcher's or a lister that found nothing. */
ZEL_EXPORT int mchassis_get_re_names_from_args(zel_name_entry_t *list,
                                               const mchassis_re_name_request_t *req);
ZEL_EXPORT int mchassis_get_system_domain_re_names_from_args(
    zel_name_entry_t *list, const mchassis_re_name_request_t *req);
ZEL_EXPORT int mchassis_get_vc_member_names_from_args(zel_name_entry_t *list,
                                                      const mchassis_re_name_request_t *req);
ZEL_EXPORT int nmchassis_ui_get_re_names_from_args(zel_name_entry_t *list,
                                                   const mchassis_re_name_request_t *req);
ZEL_EXPORT int nmchassis_ui_get_system_domain_re_names_from_args(
    zel_name_entry_t *list, const mchassis_re_name_request_t *req);
ZEL_EXPORT int nmchassis_ui_get_fenric_re_names_from_args(zel_name_entry_t *list,
                                                          const mchassis_re_name_request_t *req);
ZEL_EXPORT int nmchassis_ui_get_re_names_from_args_by_group_type(
    zel_name_entry_t *list, int reserved, const mchassis_re_name_request_t *req);
ZEL_EXPORT int nmchassis_ui_get_vc_member_names_from_args(zel_name_entry_t *list, int reserved,
                                                          const mchassis_re_name_request_t *req);

/* Single names into an 85-byte buffer. */
/* The master (with BACKUP, the backup) RE of an LCC, RE1 first; an empty
 * string and null when there is none. */
ZEL_EXPORT char *mchassis_get_lcc_name(char *buf, int lcc_slot, uint8_t backup);
ZEL_EXPORT char *mchassis_get_lcc_name_re(char *buf, int lcc_slot, uint8_t backup, uint8_t re0,
                                          uint8_t re1);
ZEL_EXPORT int mchassis_other_lcc_re_is_offline(void);
ZEL_EXPORT int nmchassis_ui_get_local_chassis_name(char *buf);
/* 0 when exactly one name was found. */
ZEL_EXPORT int nmchassis_ui_get_primary_chassis_re_name(char *buf, uint32_t selector);

/* ---- end of virtual-chassis membership and RE name lists ---- */

ZEL_END_DECLS

#endif /* ZEL_HOSTNAME_H */
