// zel show gres-ready: whether this RE and the other RE are ready for a
// graceful switchover and, for a refusal, the reasons the library logged.
#include <stdio.h>
#include <string.h>
#include <syslog.h>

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

// Calls ASK with the system log's copy on standard error captured;
// answers the result and the messages logged meanwhile.
int ask_and_capture(int (*ask)(), std::vector<std::string>* messages) {
  std::string text;
  int ready = zel_tool::capture_stderr(
      [ask] {
        openlog(kIdent, LOG_PERROR, LOG_USER);
        int old_mask = setlogmask(LOG_UPTO(LOG_ERR));
        int answer = ask();
        setlogmask(old_mask);
        closelog();
        return answer;
      },
      &text);
  const std::string prefix = std::string(kIdent) + ": ";
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string m = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    while (!m.empty() && m.back() == ' ') m.pop_back();
    if (m.compare(0, prefix.size(), prefix) == 0) m.erase(0, prefix.size());
    if (!m.empty()) messages->push_back(m);
  }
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
    if (args.help()) {
      return args.print_usage();
    } else if (args.flag("--local")) {
      local_only = true;
    } else {
      return args.reject();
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
