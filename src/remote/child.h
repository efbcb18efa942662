// Child-process plumbing shared by the copy and remote-shell runners.
// Everything here that runs after a fork uses only async-signal-safe calls,
// except the exec-failure callbacks, which log.
#ifndef ZEL_REMOTE_CHILD_H
#define ZEL_REMOTE_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zel::remote {

// An argument vector in the form exec wants, built before forking.
class ArgVector {
 public:
  explicit ArgVector(std::vector<std::string> words);
  char* const* argv() const { return ptrs_.data(); }
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

// The platform path PATH under ZEL_ROOT; empty when it does not fit.
std::string platform_path(const char* path);

// In a child: closes every descriptor but KEEP (-1: none) and gives the
// standard streams that would be left closed /dev/null.  When KEEP is one of
// 0..2 it is moved out of the way first; returns KEEP's new number.
int reset_descriptors(int keep, bool keep_output_streams);

// In a child: empty signal mask, default action for SIGCHLD and SIGALRM.
void reset_signals();

// waitpid that retries on EINTR; false when it failed otherwise.
bool reap(pid_t pid, int* status);

// Runs PROGRAM as a grandchild of the caller (double fork): the caller
// reaps the intermediate child at once and nothing is left to reap.
// KEEP_OUTPUT keeps the caller's standard output and error for the program
// (standard input is /dev/null; other descriptors are closed).  When exec
// fails, ON_EXEC_FAILURE(errno) runs in the grandchild before it ends.
// False when the first fork failed.
bool spawn_detached(const std::string& program, const ArgVector& args, bool keep_output,
                    void (*on_exec_failure)(int err));

}  // namespace zel::remote

#endif  // ZEL_REMOTE_CHILD_H
