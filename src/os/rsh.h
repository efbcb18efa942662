// Internal pieces of the remote-shell transport (include/zel/os_rsh.h),
// open to the tests.
#ifndef ZEL_OS_RSH_H_INTERNAL
#define ZEL_OS_RSH_H_INTERNAL

#include <netinet/in.h>

#include <string>
#include <vector>

namespace zel::os {

// Text that ends the error channel of a status-reporting command:
// "\n" kStatusMarker "N\n".
inline constexpr char kStatusMarker[] = "__zel_status=";

// CMD made safe as one single-quoted word of a POSIX shell.
std::string shell_quote(const char* cmd);

// The remote command line that runs CMD in its own shell and then reports
// its exit status on standard error.
std::string status_command(const char* cmd);

// Looks NAME up in the hosts-format table FILE (IPv4 lines only, names
// compared without case).  Fills ADDRS with every matching address in
// file order and CANON with the first name of the first matching line.
// Answers false when FILE cannot be read or holds no such name.
bool hosts_table_lookup(const char* file, const char* name, std::vector<in_addr>* addrs,
                        std::string* canon);

// Resolves NAME: the table named by ZEL_TNP_HOSTS, then getaddrinfo
// (IPv4).  Answers 0, or -1 with errno (ENOENT for an unknown name).
int resolve_ipv4(const char* name, std::vector<in_addr>* addrs, std::string* canon);

}  // namespace zel::os

#endif  // ZEL_OS_RSH_H_INTERNAL
