/*
 * libzel platform identification: platform attributes, the product model
 * table and the platform predicates.
 *
 * Conventions:
 *  - Facts come from kernel attributes (sysctlbyname) and, on the
 *    attributized model 169, from the platform database (pvidb_get_value).
 *  - No call reports an error: a failed read yields the documented default.
 *  - Attributes that cannot change while a program runs are read once and
 *    kept for the life of the process; caches are process-wide, filled on
 *    first use.  Queries may run on several threads at once (see
 *    docs/threads.md).
 *  - Texts returned point to library storage that stays valid for the
 *    life of the process; callers never free them.
 *  - Predicates answer 0 or non-zero.
 */
#ifndef ZEL_PLATFORM_H
#define ZEL_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <zel/export.h>

ZEL_BEGIN_DECLS

/* ---- attribute access ----------------------------------------------------- */

/* Sub-types of "hw.product.product_sub_type". */
#define PRODUCT_SUB_TYPE_ROUTING 1
#define PRODUCT_SUB_TYPE_SWITCHING 2
#define PRODUCT_SUB_TYPE_SECURITY 3
#define PRODUCT_SUB_TYPE_ROUTING_EDGE 4

/* Uncached reads (0 on failure unless stated). */
ZEL_EXPORT int router_enhanced_bbe_support(void);
ZEL_EXPORT int router_chassis_network_services_value(void);
ZEL_EXPORT int router_get_pmh_vorla_simulation_mode(void); /* 1 on failure */
ZEL_EXPORT int router_is_fabric_disable_grant_bypass(void);
ZEL_EXPORT int product_console_redirect_disabled(void);
ZEL_EXPORT int zel_check_rql_mode(void);
ZEL_EXPORT int is_pakset_ggsn(void);
ZEL_EXPORT int get_re_installed_memory(void); /* MiB */
ZEL_EXPORT int get_re_role(void);
ZEL_EXPORT int get_re_type(void);
ZEL_EXPORT int get_re_slotid(void);
ZEL_EXPORT int get_lc_slotid(void);
ZEL_EXPORT int get_chassis_customerid(void);
ZEL_EXPORT int get_product_sub_type(void);

/* Read once (a failure is kept too, unless stated). */
ZEL_EXPORT int router_is_ip_control_plane(void);
ZEL_EXPORT int router_is_vorla_tobelle(void);
ZEL_EXPORT int router_is_vorla_quessa(void);
ZEL_EXPORT int router_is_ymseries_simulation(void);
ZEL_EXPORT int router_ports_per_lc(void);
ZEL_EXPORT int router_lcs_per_nic(void);
ZEL_EXPORT int is_prod_virtual(void);
/* Read again until a successful read. */
ZEL_EXPORT int is_dpx_mode(void);
/* Kept once non-zero (a 0 is read again); defaults 2, 8 and 8. */
ZEL_EXPORT int router_max_pfe_per_fpc(void);
ZEL_EXPORT int norvo_product_info_get_router_max_fpc_slots(void);
ZEL_EXPORT int norvo_product_info_get_chassis_max_fpc_slots(void);
/* Kept once not -1; -1 on failure. */
ZEL_EXPORT int norvo_product_info_get_router_min_virtual_fpc_slot(void);
ZEL_EXPORT int norvo_product_info_get_router_max_virtual_fpc_slot(void);
ZEL_EXPORT int norvo_product_info_is_virtual_fpc_enabled(void);
/* Read again on every call while the kept value is 0. */
ZEL_EXPORT int router_usp_is_l2mode(void);

/* ---- product model table ---------------------------------------------------- */

/*
 * One model of the table.  Fields keep their historical order; integers are
 * in host order.
 */
typedef struct product_info {
    uint16_t model_id;
    uint16_t platform_id;     /* what the platform predicates test */
    uint16_t series;          /* variant of the model */
    uint16_t reserved_6;
    uint32_t product_line;    /* index of the product line */
    uint16_t flags;           /* PRODUCT_INFO_FLAG_* */
    uint16_t reserved_14;
    const char *model_ident;  /* internal model identifier */
    const char *model_name;
    const char *model_name2;  /* returned by get_product_model_name */
    const char *description;
    uint32_t fpc_slots;
    uint32_t fpc_slots_per_chassis;
    uint32_t pics_per_fpc;
    uint32_t sfm_count;
    uint32_t unused_48;
    uint32_t re_count;
    uint32_t chassis_count;
    uint32_t spmb_count;
    uint32_t sib_count;
    uint32_t pem_count;
    uint32_t unused_72;
    const char *floppy;       /* floppy device path */
} product_info_t;

/* The limits of this model are read from the kernel. */
#define PRODUCT_INFO_FLAG_KERNEL_LIMITS 0x8u

#define PRODUCT_INFO_TABLE_SIZE 233
#define PRODUCT_STRING_BUFFER_SIZE 29824
#define PRODUCT_LINE_COUNT 25

/* The built-in table; the first row whose model name is null ends it.
 * Row 0 is the unknown model.  Its texts are joined once per process by
 * product_init_names (called by every lookup). */
ZEL_EXPORT extern product_info_t product_info_table[PRODUCT_INFO_TABLE_SIZE];
ZEL_EXPORT extern char product_string_buffer[PRODUCT_STRING_BUFFER_SIZE];
/* The current model record, null until product_info_data built it. */
ZEL_EXPORT extern product_info_t *product_infop;
ZEL_EXPORT extern char re_name[255];
ZEL_EXPORT extern char rql_model_name[20];
ZEL_EXPORT extern char product_line[1024];

/* The current model record, built on the first call that can build one
 * (null while the kernel names a model the table does not know). */
ZEL_EXPORT product_info_t *product_info_data(void);
ZEL_EXPORT void product_init_names(void);
/* For model 7: names the model after the marker file "/var/db/platform". */
ZEL_EXPORT void product_info_fix(void);
/* On an rql routing-edge platform, makes the record's model id 169. */
ZEL_EXPORT void product_model_change_fix(void);

ZEL_EXPORT const product_info_t *product_info_bymodel(int model_id);
ZEL_EXPORT int product_model_byname(const char *name); /* 0 when unknown */
ZEL_EXPORT const char *product_get_model_desc(int model_id);
ZEL_EXPORT const char *product_get_model_name(int model_id);
ZEL_EXPORT const char *product_get_product_line(int line);
ZEL_EXPORT int product_model_or_base_model(void);

ZEL_EXPORT const char *get_re_name(void);
ZEL_EXPORT const char *get_product_name(void);
ZEL_EXPORT const char *get_product_model_name(void);
ZEL_EXPORT const char *product_get_os_pline(int line);
ZEL_EXPORT const char *product_get_os(void);

/* ---- platform predicates ---------------------------------------------------- */

ZEL_EXPORT int product_is_kvseries(void);
ZEL_EXPORT int product_is_q17(void);
ZEL_EXPORT int product_is_dwseries(void);
ZEL_EXPORT int product_is_dw_compact(void);
ZEL_EXPORT int product_is_dwseries_ng(void);
ZEL_EXPORT int product_is_dwseries_fixed_ng(void);
ZEL_EXPORT int router_is_dw_big_nextgen(void);
ZEL_EXPORT int product_is_dw_ork(void);
ZEL_EXPORT int product_is_obseries(void);
ZEL_EXPORT int product_is_obseries_ng(void);
ZEL_EXPORT int product_is_obseries_apexor(void);
ZEL_EXPORT int product_is_obseries_standalone(void);
ZEL_EXPORT int product_is_obseries_si(void);
ZEL_EXPORT int product_is_obseries_si_or_l2ng(void);
/* Computed once per process. */
ZEL_EXPORT int product_is_obseries_nw_ine(void);
ZEL_EXPORT int product_is_obseries_sine(void);
ZEL_EXPORT int product_is_obseries_ine_tor(void);
ZEL_EXPORT int router_is_vorla(void);
ZEL_EXPORT int router_is_pmh_vorla_standalone(void);
ZEL_EXPORT int router_is_pmh_si_nvlo(void);
ZEL_EXPORT int router_is_kopsme(void);
ZEL_EXPORT int router_is_lseries(void);
ZEL_EXPORT int router_is_lwpqseries(void);
ZEL_EXPORT int router_is_ubrseries(void);
ZEL_EXPORT int router_is_ubr2gseries(void);
ZEL_EXPORT int router_is_ivoseries(void);
ZEL_EXPORT int router_is_ambo(void);
/* PLATFORM_ID 0 tests the current platform.  When true and NET_SERVICES is
 * not null, it receives router_chassis_network_services_value(). */
ZEL_EXPORT int product_is_platform_tarq(int32_t *net_services, int platform_id);
/* Computed once per process. */
ZEL_EXPORT int product_is_tarq_ng(void);
ZEL_EXPORT int product_is_tarq_router_and_switch(void);
ZEL_EXPORT int product_is_ipversion_match_supported(void);
ZEL_EXPORT int product_is_vtarq_mav_fixed(void);
/* Kept in `product_mav_corvid` once true. */
ZEL_EXPORT extern uint8_t product_mav_corvid;
ZEL_EXPORT int product_is_mav_corvid(int model_id);
ZEL_EXPORT int product_is_platform_w9000(void);
ZEL_EXPORT int product_is_platform_wseries_lodan(void);
ZEL_EXPORT int product_koprql_switching_supported(void);
ZEL_EXPORT int router_is_ymseries(void);
ZEL_EXPORT int router_is_ymseries_or_simulation(void);
ZEL_EXPORT int router_supports_stp(void);
ZEL_EXPORT int router_supports_hw_split_horizon(void);
ZEL_EXPORT int rql_sub_model_is_routing(void);
ZEL_EXPORT int rql_sub_model_is_routing_edge(void);
ZEL_EXPORT int rql_sub_model_is_security(void);
ZEL_EXPORT int rql_sub_model_is_switching(void);
ZEL_EXPORT int rql_sub_model_is_routing_fixed(void);
ZEL_EXPORT int zel_check_attrib(void);

ZEL_END_DECLS

#endif /* ZEL_PLATFORM_H */
