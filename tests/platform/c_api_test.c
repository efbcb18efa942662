/* The public headers compile as C11 and their calls link from C. */
#include <stddef.h>
#include <string.h>

#include <zel/hostname.h>
#include <zel/platform.h>

int zel_platform_c_api_check(void);

/* Returns 0 when every check passes, otherwise the number of the first step that failed, so the
   C++ test that expects 0 prints which step it was. */
int zel_platform_c_api_check(void) {
    char mode[8];
    const product_info_t *rec = product_info_data();
    nmchassis_capabilities_t copy;

    if (rec == NULL || rec->model_id != 1)
        return 1;
    if (strcmp(product_get_os(), "norvo") != 0)
        return 2;
    if (!nmchassis_get_protocol_mode_to_string(NMCHASSIS_RE_PROTOCOL_LCC, mode) ||
        strcmp(mode, "lcc") != 0)
        return 3;
    nmchassis_default_capabilities_setup();
    if (nmchassis_cap_p != &nmchassis_caps || nmchassis_get_max_lcc() != 1)
        return 4;
    /* The count is stored high byte first, so a single chassis puts its 1 in byte 3. */
    memcpy(&copy, nmchassis_cap_p, sizeof copy);
    if (sizeof copy != NMCHASSIS_CAPS_SIZE || copy.chassis_count[3] != 1)
        return 5;
    if (product_info_table[PRODUCT_INFO_TABLE_SIZE - 1].model_name != NULL)
        return 6;
    return 0;
}
