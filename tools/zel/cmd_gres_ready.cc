// zel show gres-ready: whether this RE and the other RE are ready for a
// graceful switchover and, for a refusal, the reasons the library logged.
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <ka/ka.h>
#include <zel/replicate.h>

#include "commands.h"
#include "tool.h"

namespace {

void usage(FILE* out) {
  fprintf(out,
          "usage: zel show gres-ready [--local]\n"
          "--local  ask only this RE, not the other RE\n");
}

constexpr const char kIdent[] = "zel";

// Calls ASK with the system log's copy on standard error going to a
// temporary file; answers the result and the messages logged meanwhile.
int ask_and_capture(int (*ask)(), std::vector<std::string>* messages) {
  fflush(stderr);
  FILE* tmp = tmpfile();
  int saved = tmp != nullptr ? dup(STDERR_FILENO) : -1;
  if (saved < 0 || dup2(fileno(tmp), STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    if (tmp != nullptr) fclose(tmp);
    return ask();  // the reasons still reach the system log
  }
  openlog(kIdent, LOG_PERROR, LOG_USER);
  int old_mask = setlogmask(LOG_UPTO(LOG_ERR));
  int ready = ask();
  setlogmask(old_mask);
  closelog();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  rewind(tmp);
  char line[2048];
  const std::string prefix = std::string(kIdent) + ": ";
  while (fgets(line, sizeof line, tmp) != nullptr) {
    std::string m(line);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    if (m.compare(0, prefix.size(), prefix) == 0) m.erase(0, prefix.size());
    if (!m.empty()) messages->push_back(m);
  }
  fclose(tmp);
  return ready;
}

void emit_answer(const char* container, const char* ready_format, const char* reason_format,
                 int (*ask)()) {
  std::vector<std::string> reasons;
  bool ready = ask_and_capture(ask, &reasons) != 0;
  ka_open_container(container);
  ka_emit(ready_format, ready ? "yes" : "no", ready ? "true" : "false");
  for (const std::string& r : reasons) ka_emit(reason_format, r.c_str());
  ka_close_container(container);
}

}  // namespace

int cmd_show_gres_ready(int argc, char** argv) {
  zel_tool::Args args("show gres-ready", usage, argc, argv);
  bool local_only = false;
  while (args.next()) {
    if (args.flag("-h") || args.flag("--help")) {
      usage(stdout);
      return 0;
    } else if (args.flag("--local")) {
      local_only = true;
    } else if (args.positional()) {
      return zel_tool::bad_input(args.cmd(), usage, "unexpected argument '%s'", args.current());
    } else {
      return args.unknown();
    }
  }
  zel_tool::begin_output("zel show gres-ready");
  ka_open_container("gres-information");
  ka_emit("{T:Graceful switchover readiness}\n");
  emit_answer("local-re", "  {[:-20}{Lc:This RE}{]:}{d:ready/%s}{en:ready/%s}\n",
              "    {[:-18}{Lc:Reason}{]:}{l:reason/%s}\n", mcontrol_re_is_gres_ready);
  if (!local_only)
    emit_answer("other-re", "  {[:-20}{Lc:Other RE}{]:}{d:ready/%s}{en:ready/%s}\n",
                "    {[:-18}{Lc:Reason}{]:}{l:reason/%s}\n", other_re_is_gres_ready);
  ka_close_container("gres-information");
  return zel_tool::end_output(0);
}
