/* The tree's header used from C: embedded records and the usual calls. */
#include <zel/patricia.h>

#include <string.h>

/* addr stands after node because the key offset counts forward from the node. */
struct host {
    int id;
    patnode node;
    uint8_t addr[4];
};
PATNODE_TO_STRUCT(host_of, struct host, node)
PATNODE_TO_CONST_STRUCT(const_host_of, struct host, node)

int patricia_c_header_check(void);

/* Answers the number of failed checks, so 0 means success. */
int patricia_c_header_check(void)
{
    /* The larger address comes first, so the walk must begin at hosts[1], not at the node added
       first. */
    static const uint8_t addrs[2][4] = {{10, 0, 0, 2}, {10, 0, 0, 1}};
    struct host hosts[2];
    patroot root;
    int i, failures = 0;

    if (patricia_root_init(&root, 0, 4,
                           PATRICIA_KEY_OFFSET(struct host, node, addr)) !=
        &root)
        return 1;
    for (i = 0; i < 2; i++) {
        hosts[i].id = i;
        memcpy(hosts[i].addr, addrs[i], 4);
        patricia_node_init_length(&hosts[i].node, 4);
        failures += patricia_add(&root, &hosts[i].node) != 1;
    }
    failures += host_of(patricia_find_next(&root, NULL)) != &hosts[1];
    failures += const_host_of(patricia_cons_get(&root, 4, addrs[0]))->id != 0;
    for (i = 0; i < 2; i++)
        failures += patricia_delete(&root, &hosts[i].node) != 1;
    /* Taking out the last node must leave the root pointer null. */
    failures += root.root != NULL;
    return failures;
}
