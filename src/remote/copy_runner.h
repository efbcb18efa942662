// The two runners of the copy program "/bin/rcp" and the argument vector
// they share.  The replication operations are built on these.
#ifndef ZEL_REMOTE_COPY_RUNNER_H
#define ZEL_REMOTE_COPY_RUNNER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zel::remote {

inline constexpr int kAfInet = 2;
inline constexpr int kAfTnp = 41;

// One transfer: SOURCE to DESTINATION, either of which may be "host:path".
struct Copy {
  const char* source;
  const char* destination;
  bool recursive;
  bool l_flag;
  int af;
  bool private_instance;  // the second private routing instance (kv series)
};

// The copy program's arguments, program name first, without the closing
// null entry.
std::vector<std::string> rcp_arguments(const Copy& copy);

// True when the internal network of this platform is reached with "-Ji"
// rather than "-T" (also chooses the remote shell's option).
bool tnp_takes_internal_option();

// Starts the copy detached from the caller: it is not the caller's child
// and is never reported back.  Always 0.
int run_copy_detached(const Copy& copy);

// Runs the copy and waits for it, killing it after TIMEOUT seconds (0: no
// limit).  With REPLACE_PROCESS the calling process becomes the copy.
// 0 when the copy exited with code 0, 1 when it failed or could not be
// started (logged when LOG_FAILURE), -1 when no pipe could be made.
int run_copy_waiting(const Copy& copy, unsigned int timeout, bool replace_process,
                     bool log_failure);

// Pid of the copy being timed, -1 when none.  For tests.
int timed_copy_pid();

// Replaces the waiting runner's fork (null: the real one).  For tests.
void set_fork_for_testing(pid_t (*fork_fn)());

}  // namespace zel::remote

#endif  // ZEL_REMOTE_COPY_RUNNER_H
