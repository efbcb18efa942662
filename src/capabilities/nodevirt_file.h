// The node-virtualization attribute-file calls that other capability code
// uses.
#ifndef ZEL_CAPABILITIES_NODEVIRT_FILE_H
#define ZEL_CAPABILITIES_NODEVIRT_FILE_H

#include <stddef.h>
#include <stdint.h>

namespace zel::capabilities {

// Part of the node-virtualization API that other capability code uses.
int get_platform_attr(const char* path, const char* key, char* value, size_t size);
int write_platform_attr(const char* path, const char* key, const char* value);
int get_hosts_address(const char* path, const char* name, char* addr, size_t size);
int is_node_virt_platform();
int node_virt_slot();
const char* local_node_virt_name();
const char* peer_node_virt_name();
uint32_t node_virt_address(const char* name, char* text, size_t size);

}  // namespace zel::capabilities

#endif  // ZEL_CAPABILITIES_NODEVIRT_FILE_H
