/*
 * A "show interfaces" command: one table of interfaces, written once with
 * the emitter and rendered as text, JSON and XML.
 */
#include <ka/ka.h>

#include <stdio.h>

struct interface {
  const char *name;
  const char *status;
  unsigned mtu;
  unsigned long long input_packets;
};

static const struct interface interfaces[] = {
    {"ge-0/0/0", "up", 1514, 1234567ULL},
    {"ge-0/0/1", "down", 9192, 0},
    {"lo0", "up", 65535, 42},
};

static void show_interfaces(ka_handle_t *h) {
  unsigned count = sizeof interfaces / sizeof interfaces[0];

  ka_open_container_h(h, "interface-information");
  ka_emit_h(h, "{T:Interface/%-12s}{T:Link/%-6s}{T:MTU/%6s}{T:Input packets/%15s}\n");
  ka_open_list_h(h, "physical-interface");
  for (unsigned i = 0; i < count; i++) {
    const struct interface *ifp = &interfaces[i];
    ka_open_instance_h(h, "physical-interface");
    /* "%-12s" pads the name in text; "/%s" keeps the padding out of
     * XML and JSON.  "%6u" needs no encoding format: a width right after
     * the '%' is dropped by itself. */
    ka_emit_h(h, "{k:name/%-12s/%s}{:oper-status/%-6s/%s}{:mtu/%6u}"
                 "{:input-packets/%15llu}\n",
              ifp->name, ifp->status, ifp->mtu, ifp->input_packets);
    ka_close_instance_h(h, "physical-interface");
  }
  ka_close_list_h(h, "physical-interface");
  ka_emit_h(h, "{Lwc:Interfaces}{:interface-count/%u}\n", count);
  ka_close_container_h(h, "interface-information");
}

int main(void) {
  const ka_style_t styles[] = {KA_STYLE_TEXT, KA_STYLE_JSON, KA_STYLE_XML};
  for (size_t i = 0; i < sizeof styles / sizeof styles[0]; i++) {
    ka_handle_t *h = ka_create_to_file(stdout, styles[i], KA_FLAG_PRETTY);
    if (h == NULL) return 1;
    show_interfaces(h);
    ka_finish_h(h);
    ka_destroy(h);
    printf("\n");
  }

  /* The encoding-format rule on its own: the same padded field without
   * and with "/%s". */
  ka_handle_t *json = ka_create_to_file(stdout, KA_STYLE_JSON, 0);
  if (json == NULL) return 1;
  ka_emit_h(json, "{:without/%-12s}{:with/%-12s/%s}", "lo0", "lo0");
  ka_finish_h(json);
  ka_destroy(json);
  printf("\n");
  return 0;
}
