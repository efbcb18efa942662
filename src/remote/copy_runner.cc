/*
 * Builds the command line of a file copy, for rcp or scp as the transport selects, and runs it
 * either detached or as an awaited child. Both runners get program and words from copy_program and
 * turn them into an ArgVector before forking. The detached one hands them to spawn_detached and
 * learns nothing of the outcome. The waiting one forks through ChildProcess, gathers the copy's
 * output while the time limit runs, reaps the child and, if asked, logs a failure with that
 * output. The fork function is process-wide state that tests can swap.
 */
#include "remote/copy_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>

#include <zel/hostname.h>
#include <zel/logging.h>
#include <zel/platform.h>
#include <zel/replicate.h>

#include "platform/model_sets.h"
#include "remote/child.h"
#include "remote/ssh.h"

namespace zel::remote {
namespace {

constexpr const char* kCopyProgram = "/bin/rcp";
constexpr const char* kPrivateInstance1 = "__velmora_private1__";
constexpr const char* kPrivateInstance3 = "__velmora_private3__";
constexpr size_t kTextSize = 1024;

// Used by the waiting runner alone; the detached one leaves forking to spawn_detached.
pid_t (*g_fork)() = fork;

void log_exec_failed(int err) {
  logging_event(LOG_ERR, "LIBZEL_REPLICATE_RCP_EXEC_FAILED", errmsg_norvo_replicate_file_tags[2],
                "LIBZEL_REPLICATE_RCP_EXEC_FAILED: rcp failed: %s", strerror(err));
}

// In the copy's process: output to WRITE_FD, then the program; never returns.
[[noreturn]] void exec_copy(const std::string& program, const ArgVector& args, int write_fd) {
  // A descriptor in 0..2 comes back under a higher number, so the dup2 calls cannot overwrite it
  // and the close below cannot take away standard output or error.
  write_fd = reset_descriptors(write_fd, false);
  if (write_fd >= 0) {
    dup2(write_fd, STDOUT_FILENO);
    dup2(write_fd, STDERR_FILENO);
    close(write_fd);
  }
  // The signal mask and ignored signals outlive execv, so without this the program would start
  // with the caller's.
  reset_signals();
  execv(program.c_str(), args.argv());
  log_exec_failed(errno);
  // _exit skips the exit handlers and stdio buffers inherited from the caller; code 1 makes the
  // waiting runner report a failed copy.
  _exit(1);
}

// Keeps the first 1023 bytes the program writes and drops the rest, so a
// program with much to say never blocks on a full pipe.
void keep_output(void* arg, const char* data, size_t len) {
  std::string* text = static_cast<std::string*>(arg);
  // The text never grows past 1023 bytes, so the subtraction cannot wrap: with 1000 bytes held and
  // 100 arriving, min(23, 100) appends 23, and later chunks append nothing.
  text->append(data, std::min(kTextSize - 1 - text->size(), len));
}

std::string command_line(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    text += w;
    text += ' ';
  }
  if (text.size() > kTextSize - 1) text.resize(kTextSize - 1);
  return text;
}

// The program and arguments of COPY over the transport ZEL_TRANSPORT names:
// the remote copy program, or OpenSSH's scp (whose connection gives up
// after TIMEOUT seconds, 0: never).  False, logged, when the transport or
// its settings are not usable.
bool copy_program(const Copy& copy, unsigned timeout, std::string* program,
                  std::vector<std::string>* words, SshSettings* ssh = nullptr) {
  switch (transport()) {
    case Transport::kRsh:
      *program = platform_path(kCopyProgram);
      *words = rcp_arguments(copy);
      return true;
    case Transport::kSsh: {
      SshSettings local;
      // The waiting runner passes its own settings object because it needs known_hosts again to
      // explain a failure.
      SshSettings& s = ssh != nullptr ? *ssh : local;
      if (!ssh_settings("rcp", &s).ok()) return false;
      *program = kScpProgram;
      *words = scp_arguments(s, copy.source, copy.destination, copy.recursive, timeout);
      return true;
    }
    case Transport::kUnknown:
      break;
  }
  return false;
}

}  // namespace

bool tnp_takes_internal_option() {
  const product_info_t* rec = product_info_data();
  int model = rec != nullptr ? rec->model_id : 0;
  return nmchassis_is_mc_dw_virtual_chassis() || product_is_obseries_ng() ||
         model == platform::kAttributizedModel || product_is_dwseries_ng();
}

std::vector<std::string> rcp_arguments(const Copy& copy) {
  std::vector<std::string> args{"rcp"};
  if (copy.l_flag) args.emplace_back("-l");
  if (copy.recursive) args.emplace_back("-r");
  // On a kv chassis an kAfInet copy without private_instance becomes "rcp -JU __velmora_private1__
  // SOURCE DESTINATION". A family other than these two adds no option.
  if (copy.af == kAfInet) {
    if (nmchassis_is_mc_kv_virtual_chassis()) {
      args.emplace_back("-JU");
      args.emplace_back(copy.private_instance ? kPrivateInstance3 : kPrivateInstance1);
    } else {
      args.emplace_back("-Ji");
    }
  } else if (copy.af == kAfTnp) {
    args.emplace_back(tnp_takes_internal_option() ? "-Ji" : "-T");
  }
  // A null name becomes an empty word, so the destination stays the last argument.
  args.emplace_back(copy.source != nullptr ? copy.source : "");
  args.emplace_back(copy.destination != nullptr ? copy.destination : "");
  return args;
}

int run_copy_detached(const Copy& copy) {
  std::string program;
  std::vector<std::string> words;
  if (!copy_program(copy, 0, &program, &words)) return 0;
  spawn_detached(program, ArgVector(std::move(words)), false, log_exec_failed);
  return 0;
}

int run_copy_waiting(const Copy& copy, unsigned int timeout, bool replace_process,
                     bool log_failure) {
  Copy c = copy;
  // A copy without a time limit gets the flag even if the caller left it clear.
  c.l_flag = copy.l_flag || timeout == 0;
  std::string program;
  std::vector<std::string> words;
  SshSettings ssh;
  if (!copy_program(c, timeout, &program, &words, &ssh)) return 1;
  ArgVector args(std::move(words));

  if (replace_process) {
    // The calling process becomes the copy, its output going where the
    // waiting copy's would.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    exec_copy(program, args, ends[1]);
  }
  ChildProcess child;
  switch (child.start([&](int write_fd) { exec_copy(program, args, write_fd); }, 1, g_fork)) {
    case ChildProcess::Start::kNoPipe:
      return -1;
    case ChildProcess::Start::kNoFork:
      logging_event(LOG_ERR, "LIBZEL_REPLICATE_RCP_FORK_ERROR", errmsg_norvo_replicate_file_tags[3],
                    "LIBZEL_REPLICATE_RCP_FORK_ERROR: can't fork for RCP");
      return 1;
    case ChildProcess::Start::kStarted:
      break;
  }
  // Should keeping the output run out of memory, the copy is ended and
  // reaped on the way out: the failed call leaves no child behind.
  std::string output;
  child.await(timeout, keep_output, &output);
  int status = 0;
  bool reaped = child.wait(&status);
  // A copy killed at the time limit has no exit code: WIFEXITED is false and it counts as failed.
  if (reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;

  // Picks up what the copy wrote after the last read in await(); often that is the very reason it
  // failed.
  child.drain_output(keep_output, &output);
  if (log_failure && program == kScpProgram) {
    std::string peer = copy_peer(c.source, c.destination);
    log_ssh_reason("rcp", peer.c_str(), ssh_failure_reason(output, peer, ssh.known_hosts));
  }
  if (log_failure) {
    // The words were moved into args above, so the text is built from there.
    std::string text = command_line(args.words());
    logging_event(LOG_INFO, "LIBZEL_REPLICATE_RCP_ERROR", errmsg_norvo_replicate_file_tags[1],
                  "LIBZEL_REPLICATE_RCP_ERROR: %s: %s", text.c_str(), output.c_str());
  }
  return 1;
}

int timed_copy_pid() { return ChildProcess::timed_pid(); }

void set_fork_for_testing(pid_t (*fork_fn)()) { g_fork = fork_fn != nullptr ? fork_fn : fork; }

}  // namespace zel::remote

extern "C" {

const char* errmsg_norvo_replicate_file_tags_0[] = {nullptr};
const char* errmsg_norvo_replicate_file_tags_1[] = {"operation", "operational-status", nullptr};
const char* errmsg_norvo_replicate_file_tags_2[] = {"error-message", nullptr};
const char* errmsg_norvo_replicate_file_tags_3[] = {nullptr};
const char* errmsg_norvo_replicate_file_tags_4[] = {nullptr};
// The index must fit the event: entry 1 names the two values of RCP_ERROR, entry 2 the one of
// RCP_EXEC_FAILED, entry 3 none for RCP_FORK_ERROR.
const char** const errmsg_norvo_replicate_file_tags[5] = {
    errmsg_norvo_replicate_file_tags_0, errmsg_norvo_replicate_file_tags_1,
    errmsg_norvo_replicate_file_tags_2, errmsg_norvo_replicate_file_tags_3,
    errmsg_norvo_replicate_file_tags_4};

}  // extern "C"
