// zel caps-hex: prints a capability record, built from named fields, as the
// "hex:" value of an attribute store entry; with -d, lists the named fields
// of such a value.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zel/hostname.h>

#include "commands.h"

namespace {

// Describes one field as a run of bytes in the record. put and get work on these bytes one at a
// time, so neither the host's byte order nor alignment matters.
struct Field {
  const char* name;
  size_t offset;
  size_t width;  // 1, 4 or 8 bytes, big-endian
};

// decode prints the fields in this order. A name containing "mask" or "flags" is shown in
// hexadecimal there, and a name must stay below 32 characters to fit the buffer in cmd_caps_hex.
constexpr Field kFields[] = {
    {"group", offsetof(nmchassis_capabilities_t, protocol_group), 4},
    {"kind", offsetof(nmchassis_capabilities_t, chassis_kind), 4},
    {"cluster_id", offsetof(nmchassis_capabilities_t, cluster_id), 1},
    {"ext_cluster_id", offsetof(nmchassis_capabilities_t, ext_cluster_id), 1},
    {"max_fpc_slot", offsetof(nmchassis_capabilities_t, max_fpc_slot), 4},
    {"fpc_slot_total", offsetof(nmchassis_capabilities_t, fpc_slot_total), 4},
    {"flags", offsetof(nmchassis_capabilities_t, flags), 4},
    {"mode", offsetof(nmchassis_capabilities_t, re_protocol_mode), 1},
    {"presence_mask", offsetof(nmchassis_capabilities_t, chassis_presence_mask), 8},
    {"base_chassis_id", offsetof(nmchassis_capabilities_t, base_chassis_id), 4},
    {"chassis_count", offsetof(nmchassis_capabilities_t, chassis_count), 4},
    {"local_chassis_id", offsetof(nmchassis_capabilities_t, local_chassis_id), 4},
    {"sd_flags", offsetof(nmchassis_capabilities_t, sd_flags), 4},
    {"max_dest", offsetof(nmchassis_capabilities_t, max_dest), 4},
    {"pwr_overshoot", offsetof(nmchassis_capabilities_t, pwr_overshoot), 4},
    {"sd_mode", offsetof(nmchassis_capabilities_t, sd_mode), 4},
    {"local_psd_id", offsetof(nmchassis_capabilities_t, local_psd_id), 4},
};

// A symbol belongs to the field whose name it repeats, so "none" or "lcc" can stand for different
// numbers in different fields. "subgroup" has no row in kFields: cmd_caps_hex turns it into flag
// bits.
struct Symbol {
  const char* field;
  const char* name;
  uint64_t value;
};

// Symbolic values accepted in place of numbers.
constexpr Symbol kSymbols[] = {
    {"group", "none", 0},         {"group", "darbin", 1},      {"group", "fenric", 2},
    {"group", "cluster", 3},      {"group", "node-slicing", 4}, {"group", "mc-vc", 5},
    {"group", "kwr", 6},          {"group", "plain", 7},       {"kind", "standalone", 0},
    {"kind", "scc", 1},           {"kind", "sfc", 2},          {"kind", "lcc", 3},
    {"kind", "fpc-member", 5},    {"kind", "bsys", 6},         {"mode", "blank", 0},
    {"mode", "master", 1},        {"mode", "backup", 2},       {"mode", "lcc", 3},
    {"subgroup", "none", 0},      {"subgroup", "switch", 1},   {"subgroup", "router", 2},
    {"sd_mode", "none", 0},       {"sd_mode", "psd", 1},       {"sd_mode", "rsd", 2},
};

void usage(FILE* out) {
  fprintf(out,
          "usage: zel caps-hex [-l] FIELD=VALUE...\n"
          "       zel caps-hex -d hex:VALUE\n"
          "Prints the hex: value of a capability record (all other bytes zero);\n"
          "-l prints a whole attribute store line for %s;\n"
          "-d lists the fields of a record given as a hex: value.\n"
          "VALUE is a number (decimal or 0x hex) or, where given, a name.\n"
          "fields:",
          NMCHASSIS_CAPS_SYSCTL);
  for (const Field& f : kFields) fprintf(out, " %s", f.name);
  fprintf(out, " subgroup (none, switch, router: sets the subgroup flags)\nnames:");
  for (const Symbol& s : kSymbols) fprintf(out, " %s=%s", s.field, s.name);
  fprintf(out, "\n");
}

bool parse_value(const char* field, const char* text, uint64_t* out) {
  // Symbols are tried before numbers.
  for (const Symbol& s : kSymbols) {
    if (strcmp(s.field, field) == 0 && strcmp(s.name, text) == 0) {
      *out = s.value;
      return true;
    }
  }
  // strtoull would read an empty text as 0 and turn "-1" into the largest value, so both are
  // refused beforehand.
  if (text[0] == '\0' || text[0] == '-') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but leaves it alone on success, so an old error has to
  // be cleared first. Base 0 picks the base from the prefix: "0x10" is 16 and "010" is 8.
  errno = 0;
  unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

void put(uint8_t* record, size_t offset, size_t width, uint64_t value) {
  // Fills from the last byte backwards, lowest byte first: 0x0102 with width 4 is stored as 00 00
  // 01 02. Higher bytes that do not fit are dropped without notice, so the caller checks the range
  // before the call.
  for (size_t i = width; i-- > 0; value >>= 8) record[offset + i] = static_cast<uint8_t>(value);
}

uint64_t get(const uint8_t* record, size_t offset, size_t width) {
  uint64_t v = 0;
  // The reverse of put: the bytes 00 00 01 02 give 0x0102, which is 258.
  for (size_t i = 0; i < width; ++i) v = v << 8 | record[offset + i];
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int decode(const char* text) {
  if (strncmp(text, "hex:", 4) == 0) text += 4;
  uint8_t record[NMCHASSIS_CAPS_SIZE];
  size_t n = strlen(text);
  // The exact length is required before any digit is read; the loop below relies on it to find two
  // digits for each byte.
  if (n != 2 * sizeof record) {
    fprintf(stderr, "zel caps-hex: a record is %zu hex digits, got %zu\n", 2 * sizeof record, n);
    return 2;
  }
  for (size_t i = 0; i < sizeof record; ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // The position is that of the pair's first digit, counted after the "hex:" prefix, even when
      // the second digit is the bad one.
      fprintf(stderr, "zel caps-hex: not a hex digit at %zu\n", 2 * i);
      return 2;
    }
    record[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  for (const Field& f : kFields) {
    uint64_t v = get(record, f.offset, f.width);
    bool mask = strstr(f.name, "mask") != nullptr || strstr(f.name, "flags") != nullptr;
    printf(mask ? "%s = %#llx" : "%s = %llu", f.name, static_cast<unsigned long long>(v));
    for (const Symbol& s : kSymbols)
      if (strcmp(s.field, f.name) == 0 && s.value == v) printf(" (%s)", s.name);
    printf("\n");
  }
  uint64_t flags = get(record, offsetof(nmchassis_capabilities_t, flags), 4);
  // The router flag is tested first, so a record with both subgroup flags set is listed as router.
  printf("subgroup = %d\n", flags & NMCHASSIS_FLAG_SUBGROUP_ROUTER_VC   ? NMCHASSIS_SUBGROUP_ROUTER_VC
                            : flags & NMCHASSIS_FLAG_SUBGROUP_SWITCH_VC ? NMCHASSIS_SUBGROUP_SWITCH_VC
                                                                        : NMCHASSIS_SUBGROUP_NONE);
  return 0;
}

}  // namespace

int cmd_caps_hex(int argc, char** argv) {
  // Starts as all zeros, and the arguments are applied from left to right, so a later value for a
  // field replaces an earlier one. Nothing is printed before the loop ends, so a bad argument
  // leaves no partial record on standard output.
  uint8_t record[NMCHASSIS_CAPS_SIZE] = {};
  bool line = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      usage(stdout);
      return 0;
    }
    if (strcmp(arg, "-d") == 0) {
      if (i + 1 >= argc) {
        usage(stderr);
        return 2;
      }
      // Decoding ends the command at once: fields given before -d have no effect, and words after
      // its value are not looked at.
      return decode(argv[i + 1]);
    }
    if (strcmp(arg, "-l") == 0) {
      line = true;
      continue;
    }
    const char* eq = strchr(arg, '=');
    // A word with a leading dash and an "=" is not taken as an option; it goes on as FIELD=VALUE.
    if (arg[0] == '-' && arg[1] != '\0' && eq == nullptr) {
      fprintf(stderr, "zel caps-hex: unknown option '%s'\n", arg);
      usage(stderr);
      return 2;
    }
    if (eq == nullptr) {
      fprintf(stderr, "zel caps-hex: expected FIELD=VALUE, got '%s'\n", arg);
      return 2;
    }
    char field[32];
    size_t n = static_cast<size_t>(eq - arg);
    // An overlong name is cut to 31 characters. That is still longer than any known field name, so
    // it cannot match one by accident.
    if (n >= sizeof field) n = sizeof field - 1;
    memcpy(field, arg, n);
    field[n] = '\0';
    uint64_t value = 0;
    // The value is read before the field is looked up, so a word with both wrong is reported for
    // its value.
    if (!parse_value(field, eq + 1, &value)) {
      fprintf(stderr, "zel caps-hex: bad value '%s' for %s\n", eq + 1, field);
      return 2;
    }
    if (strcmp(field, "subgroup") == 0) {
      const size_t at = offsetof(nmchassis_capabilities_t, flags);
      // The subgroup lives in two bits of the flags field, so both are cleared and the other flags
      // kept. Order matters: "flags=0 subgroup=switch" ends with the switch bit set, while
      // "subgroup=switch flags=0" ends without it.
      uint64_t flags = get(record, at, 4) &
                       ~uint64_t{NMCHASSIS_FLAG_SUBGROUP_SWITCH_VC | NMCHASSIS_FLAG_SUBGROUP_ROUTER_VC};
      if (value == NMCHASSIS_SUBGROUP_SWITCH_VC) flags |= NMCHASSIS_FLAG_SUBGROUP_SWITCH_VC;
      else if (value == NMCHASSIS_SUBGROUP_ROUTER_VC) flags |= NMCHASSIS_FLAG_SUBGROUP_ROUTER_VC;
      else if (value != 0) {
        fprintf(stderr, "zel caps-hex: subgroup must be 0, 1 or 2\n");
        return 2;
      }
      put(record, at, 4, flags);
      continue;
    }
    const Field* f = nullptr;
    for (const Field& k : kFields)
      if (strcmp(k.name, field) == 0) f = &k;
    if (f == nullptr) {
      fprintf(stderr, "zel caps-hex: unknown field '%s'\n", field);
      usage(stderr);
      return 2;
    }
    // For width 1, 255 >> 8 is 0 and passes, while 256 >> 8 is 1 and is refused. An 8-byte field
    // is left out because any value fits it and shifting a 64-bit value by 64 is undefined.
    if (f->width < 8 && value >> (8 * f->width) != 0) {
      fprintf(stderr, "zel caps-hex: %s does not fit %zu byte(s)\n", field, f->width);
      return 2;
    }
    put(record, f->offset, f->width, value);
  }
  if (line) printf("%s = ", NMCHASSIS_CAPS_SYSCTL);
  printf("hex:");
  for (uint8_t b : record) printf("%02x", b);
  printf("\n");
  return 0;
}
