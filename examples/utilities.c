/*
 * The foundation utilities: tagged log events, a patricia tree of routes,
 * base32 and bounded formatting.
 */
#include <zel/base32.h>
#include <zel/logging.h>
#include <zel/patricia.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

/* ---- logging: a daemon's own sink for tagged events ---- */

static int print_event(int priority, const char *tag, void *lsys, const char **tag_names,
                       const char *fmt, va_list ap) {
  (void)lsys;
  printf("event %s (priority %d, arguments", tag, priority);
  for (const char **n = tag_names; n != NULL && *n != NULL; n++) printf(" %s", *n);
  printf("): ");
  vprintf(fmt, ap);
  printf("\n");
  return 0;
}

static void log_events(void) {
  static const char *names[] = {"interface-name", "error-message", NULL};
  logging_set_mode(2); /* syslog, and tagged events to the registered sink */
  logging_set_level(LOG_INFO);
  logging_register_logfunc(print_event);
  logging_event(LOG_ERR, "EXAMPLE_LINK_DOWN", names, "%s: %s", "ge-0/0/1", "carrier lost");
  logging_event(LOG_DEBUG, "EXAMPLE_NOISE", names, "%s", "below the level: dropped");
}

/* ---- patricia: routes keyed by their 4-byte prefix ---- */

struct route {
  patnode node; /* the tree links this node; the record stays the caller's */
  uint8_t prefix[4];
  const char *next_hop;
};
PATNODE_TO_STRUCT(route_of, struct route, node)

static void route_table(void) {
  static struct route routes[] = {
      {.prefix = {10, 0, 2, 0}, .next_hop = "ge-0/0/2"},
      {.prefix = {10, 0, 0, 0}, .next_hop = "ge-0/0/0"},
      {.prefix = {192, 168, 1, 0}, .next_hop = "ge-0/0/1"},
  };
  patroot root;
  patricia_root_init(&root, 0, 4, PATRICIA_KEY_OFFSET(struct route, node, prefix));
  for (size_t i = 0; i < sizeof routes / sizeof routes[0]; i++) {
    patricia_node_init_length(&routes[i].node, 4);
    patricia_add(&root, &routes[i].node);
  }
  const uint8_t want[4] = {192, 168, 1, 0};
  struct route *rt = route_of(patricia_get(&root, 4, want));
  printf("192.168.1.0 via %s\n", rt != NULL ? rt->next_hop : "(none)");
  /* Walks visit the keys in order. */
  for (patnode *n = patricia_find_next(&root, NULL); n != NULL; n = patricia_find_next(&root, n)) {
    rt = route_of(n);
    printf("  %u.%u.%u.%u -> %s\n", rt->prefix[0], rt->prefix[1], rt->prefix[2], rt->prefix[3],
           rt->next_hop);
  }
  /* Every node off the tree before the records go. */
  for (size_t i = 0; i < sizeof routes / sizeof routes[0]; i++) patricia_delete(&root, &routes[i].node);
}

/* ---- base32 and snprintf_safe ---- */

static void encodings(void) {
  const char secret[] = "re1:peer";
  char encoded[32], decoded[32];
  size_t n = string_encode32(secret, strlen(secret), encoded, sizeof encoded);
  printf("base32 of \"%s\": %.*s\n", secret, (int)n, encoded);
  size_t m = string_decode32(encoded, n, decoded, sizeof decoded);
  printf("decoded: %.*s\n", (int)m, decoded);

  char small[8];
  int stored = snprintf_safe(small, sizeof small, "%s-%d", "lcc", 12345);
  printf("snprintf_safe stored %d: \"%s\"\n", stored, small);
}

int main(void) {
  log_events();
  route_table();
  encodings();
  return 0;
}
