// zel sysctl: reads and writes the simulated kernel attributes.
//
//   zel sysctl [-n] NAME...      "NAME: VALUE" per name (-n: the value alone)
//   zel sysctl [-n] -a           every entry of the store
//   zel sysctl -w NAME=VALUE...  changes entries (value in the store file
//                                syntax), each keeping its kind
//   zel sysctl -w --create ...   also adds names that do not exist
//   --platform NAME|FILE         (taken by main) a shipped profile or a store
//                                file, instead of $ZEL_SYSCTL_FILE
//
// The one-line "NAME: VALUE" answer is what a remote attribute reader
// parses, so this command can stand in for the peer's attribute reader.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "tool.h"
#include "zel/os.h"

namespace {

constexpr const char kPvidbPrefix[] = "pvidb:";

struct Lookup {
  const char* name;
  std::string value;
  bool found = false;
};

int find_entry(const char* name, const char* value, void* arg) {
  Lookup* l = static_cast<Lookup*>(arg);
  if (strcmp(name, l->name) != 0) return 0;
  l->value = value;
  l->found = true;
  return 1;
}

bool lookup(const char* name, std::string* value) {
  Lookup l{name, {}, false};
  zel_store_foreach(find_entry, &l);
  *value = l.value;
  return l.found;
}

// 0 when NAME can be read, else the errno its read fails with.
int readable(const char* name) {
  if (strncmp(name, kPvidbPrefix, sizeof kPvidbPrefix - 1) == 0) {
    int rc = pvidb_get_value(name + sizeof kPvidbPrefix - 1, nullptr, 0);
    return rc == 4 ? ENOENT : rc;
  }
  size_t len = 0;
  return sysctlbyname(name, nullptr, &len, nullptr, 0) == 0 ? 0 : errno;
}

void print(const char* name, const std::string& value, bool value_only) {
  if (value_only)
    printf("%s\n", value.c_str());
  else
    printf("%s: %s\n", name, value.c_str());
}

int complain(const char* name, int err) {
  fprintf(stderr, "zel sysctl: %s: %s\n", name, strerror(err));
  return 1;
}

struct AllArgs {
  bool value_only;
};

int print_entry(const char* name, const char* value, void* arg) {
  print(name, value, static_cast<AllArgs*>(arg)->value_only);
  return 0;
}

// What an attribute of KIND takes, for a refusal.
const char* takes(const char* kind) {
  if (kind != nullptr && strcmp(kind, "integer") == 0)
    return "an integer attribute takes an integer";
  if (kind != nullptr && strcmp(kind, "bytes") == 0) return "a bytes attribute takes hex:BYTES";
  return "the attribute keeps its kind";
}

int write_one(const char* arg, bool create) {
  const char* eq = strchr(arg, '=');
  if (eq == nullptr || eq == arg) {
    fprintf(stderr, "zel sysctl: %s: expected NAME=VALUE\n", arg);
    return 2;
  }
  std::string name(arg, static_cast<size_t>(eq - arg));
  std::string old;
  bool had = lookup(name.c_str(), &old);
  const char* kind = nullptr;
  if (zel_store_change(name.c_str(), eq + 1, &kind) != 0) {
    int err = errno;
    bool absent = err == ENOENT && kind == nullptr;
    if (create && (absent || err == EDOM)) {
      if (zel_store_set(name.c_str(), eq + 1) != 0) return complain(name.c_str(), errno);
    } else if (absent) {
      fprintf(stderr, "zel sysctl: %s: unknown attribute (-w --create adds it)\n", name.c_str());
      return 1;
    } else if (err == EDOM) {
      fprintf(stderr, "zel sysctl: %s: %s, not '%s'\n", name.c_str(), takes(kind), eq + 1);
      return 1;
    } else {
      return complain(name.c_str(), err);
    }
  }
  std::string now;
  lookup(name.c_str(), &now);
  if (had)
    printf("%s: %s -> %s\n", name.c_str(), old.c_str(), now.c_str());
  else
    printf("%s: %s\n", name.c_str(), now.c_str());
  return 0;
}

void usage(FILE* out) {
  fprintf(out,
          "usage: zel sysctl [--platform FILE] [-n] NAME...\n"
          "       zel sysctl [--platform FILE] [-n] -a\n"
          "       zel sysctl [--platform FILE] -w [--create] NAME=VALUE...\n"
          "\n"
          "-w changes attributes that exist and keeps their kind: an integer takes\n"
          "an integer, bytes take hex:BYTES, text takes the text as written.\n"
          "--create also adds the names that do not exist, and may change a kind.\n");
}

}  // namespace

int cmd_sysctl(int argc, char** argv) {
  bool all = false, value_only = false, write = false, create = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    if (strcmp(argv[i], "--create") == 0) {
      create = true;
      continue;
    }
    if (argv[i][1] == '-') {
      fprintf(stderr, "zel sysctl: unknown option '%s'\n", argv[i]);
      usage(stderr);
      return 2;
    }
    for (const char* f = argv[i] + 1; *f != '\0'; ++f) {
      switch (*f) {
        case 'a': all = true; break;
        case 'n': value_only = true; break;
        case 'w': write = true; break;
        case 'h': usage(stdout); return 0;
        default:
          fprintf(stderr, "zel sysctl: unknown option '-%c'\n", *f);
          usage(stderr);
          return 2;
      }
    }
  }
  bool names = i < argc;
  if ((all && write) || all == names || (create && !write)) {
    usage(stderr);
    return 2;
  }
  int status = 0;
  if (all) {
    AllArgs a{value_only};
    zel_store_foreach(print_entry, &a);
  } else if (write) {
    const char* file = getenv("ZEL_SYSCTL_FILE");
    if (file == nullptr || *file == '\0')
      fprintf(stderr, "zel sysctl: no ZEL_SYSCTL_FILE: changes to the built-in profile "
                      "last only for this command\n");
    else if (zel_tool::shipped_template() != nullptr || zel_tool::is_shipped_profile(file)) {
      fprintf(stderr, "zel sysctl: %s is a shipped profile; copy it and name the copy "
                      "with --platform to change it\n",
              zel_tool::shipped_template() != nullptr ? zel_tool::shipped_template() : file);
      return 2;
    }
    for (; i < argc; ++i) {
      int rc = write_one(argv[i], create);
      if (rc > status) status = rc;
    }
  } else {
    for (; i < argc; ++i) {
      std::string value;
      int err = readable(argv[i]);
      if (err == 0 && !lookup(argv[i], &value)) err = ENOENT;
      if (err != 0) {
        status = complain(argv[i], err);
        continue;
      }
      print(argv[i], value, value_only);
    }
  }
  if (fflush(stdout) != 0 && status == 0) status = 1;
  return status;
}
