// zel show gres-ready: whether this RE and the other RE are ready for a
// graceful switchover and, for a refusal, the reasons the library logged,
// each said in one sentence; --verbose adds the logged lines themselves.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <algorithm>
#include <string>
#include <vector>

#include <ka/ka.h>
#include <zel/mastership.h>
#include <zel/replicate.h>

#include "commands.h"
#include "tool.h"

namespace {

void usage(FILE* out) {
  fprintf(out,
          "usage: zel show gres-ready [--local] [--verbose]\n"
          "--local    ask only this RE, not the other RE\n"
          "--verbose  also the library's own log lines behind each answer\n");
}

// Serves both as the ident given to openlog and as the prefix stripped from each captured line, so
// the two always agree. The system log may keep the pointer instead of a copy, which static
// storage allows.
constexpr const char kIdent[] = "zel";

// Calls ASK with the system log's copy on standard error captured;
// answers the result and the messages logged meanwhile.
int ask_and_capture(int (*ask)(), std::vector<std::string>* messages) {
  std::string text;
  int ready = zel_tool::capture_stderr(
      [ask] {
        // LOG_PERROR makes syslog write each message to standard error as well, which
        // capture_stderr has redirected for the length of this call.
        openlog(kIdent, LOG_PERROR, LOG_USER);
        // Lets through LOG_ERR and the more severe levels. The mask belongs to the whole process,
        // so the old one is put back after the question.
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
    // A last line without a newline is taken up to the end of the text.
    std::string m = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    while (!m.empty() && m.back() == ' ') m.pop_back();
    // "zel: a: b" becomes "a: b", the form that sentence splits at its first ": ".
    if (m.compare(0, prefix.size(), prefix) == 0) m.erase(0, prefix.size());
    if (!m.empty()) messages->push_back(m);
  }
  return ready;
}

// The value after KEY ("type:") in a logged message, up to the next ", ".
std::string field(const std::string& text, const char* key) {
  // For the key "type:", the text "type:x, state:3" gives "x". A missing key gives an empty
  // string, just as an empty value does.
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at += strlen(key);
  size_t end = text.find(", ", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int number_field(const std::string& text, const char* key) {
  // A missing field reads as 0, since atoi answers 0 for an empty text.
  return atoi(field(text, key).c_str());
}

// The error word's parts in words; the soft-error mark ends the list.
std::string error_words(const std::string& text) {
  struct Word {
    const char* logged;
    const char* said;
  };
  static constexpr Word kWords[] = {
      {"init_err", "initialisation"},     {"version_mismatch", "version mismatch"},
      {"reconnect_err", "reconnection"},  {"reconnect1_err", "second reconnection"},
      {"replication_err", "replication"}, {"config_sync_err", "configuration sync"},
      {"connection_err", "connection"},
  };
  // Words are listed in the order of kWords, not of the message, and each at most once.
  std::string words;
  for (const Word& w : kWords) {
    // A logged word starts the text or follows a space.
    size_t at = 0;
    bool found = false;
    // A hit in the middle of a longer word does not count, but the search goes on behind it, as
    // the same word may still stand alone later in the text.
    while ((at = text.find(w.logged, at)) != std::string::npos) {
      bool starts = at == 0 || text[at - 1] == ' ';
      if (starts) found = true;
      at += strlen(w.logged);
    }
    if (found) words += (words.empty() ? "" : ", ") + std::string(w.said);
  }
  if (text.find("soft_mask_err") != std::string::npos) words += " (soft errors)";
  return words.empty() ? "of unknown kinds" : words;
}

std::string unread(const std::string& what, int err) {
  if (err == ENOENT) return what + " is not recorded";
  return what + " cannot be read: " + zel_tool::errno_text(err);
}

// A read from the other RE that failed (ret and size as logged).
std::string other_unread(const std::string& message) {
  // A non-zero ret is explained first. Otherwise the state of the other RE is asked now, after the
  // capture has ended, so what these calls may log is not among the messages being explained.
  if (number_field(message, "ret:") != 0) return "the other RE cannot be reached";
  if (!other_re_present()) return "there is no other RE";
  if (!other_re_alive()) return "the other RE is not alive";
  return "the other RE gave no answer";
}

// MESSAGE, logged by the library, as one sentence; empty for the details
// of a step (the remote reader's lines) that another message sums up.
std::string sentence(const std::string& message) {
  // A message has the form "function: text". The function must match exactly and the text by its
  // beginning: "other_re_is_slave_peer_gres_ready: slave peer not ready" gives "the other RE is
  // not ready yet". Anything not matched gives an empty string, which emit_answer leaves out of
  // the reasons but still shows with --verbose.
  size_t colon = message.find(": ");
  if (colon == std::string::npos) return "";
  const std::string who = message.substr(0, colon), what = message.substr(colon + 2);
  auto is = [&](const char* prefix) { return what.compare(0, strlen(prefix), prefix) == 0; };
  if (who == "mcontrol_re_is_failover_ready") {
    // These messages carry the error as text, not as a number, so the missing setting is
    // recognised by comparing with strerror(ENOENT). The other branches read a number after
    // "err:".
    std::string kind = field(what, "type:");
    if (is("replication not ready"))
      return "replication is not ready: " + kind + " is " + field(what, "state:");
    if (is("replication get failed"))
      return field(what, "err:") == strerror(ENOENT)
                 ? "replication is not configured: " + kind + " is not set"
                 : "the replication state cannot be read: " + kind + ": " + field(what, "err:");
  } else if (who == "mcontrol_re_is_slave_peer_state_sync_ok") {
    if (is("get failed"))
      return unread("this RE's state synchronisation", number_field(what, "err:"));
    // The 21 in the substr call is the length of "slave peer has errors"; what follows it goes to
    // error_words. Changing the logged phrase means changing both.
    if (is("slave peer has errors"))
      return "this RE reports state synchronisation errors: " + error_words(what.substr(21));
  } else if (who == "mcontrol_re_is_slave_peer_gres_ready") {
    if (is("get failed")) return unread("the backup RE's readiness", number_field(what, "err:"));
    if (is("slave peer not ready")) return "the backup RE is not ready yet";
  } else if (who == "mcontrol_re_is_pfes_gres_ready") {
    if (is("get failed"))
      return unread("the forwarding engines' synchronisation", number_field(what, "err:"));
    if (is("pfe peers not ready")) return "the packet forwarding engines are not synchronised yet";
  } else if (who == "other_re_is_slave_peer_state_sync_ok" ||
             who == "other_re_is_slave_peer_gres_ready") {
    if (is("get failed")) return other_unread(what);
    if (is("could not convert string"))
      return "the other RE's state synchronisation errors are not a number";
    if (is("slave peer has errors"))
      return "the other RE reports state synchronisation errors: " + error_words(what.substr(21));
    if (is("slave peer not ready")) return "the other RE is not ready yet";
  }
  return "";
}

// ready_format must take exactly two strings: first yes or no for display, then true or false for
// the encoding styles.
void emit_answer(const char* container, const char* ready_format, bool verbose, int (*ask)()) {
  std::vector<std::string> logged;
  bool ready = ask_and_capture(ask, &logged) != 0;
  std::vector<std::string> reasons;
  for (const std::string& m : logged) {
    std::string s = sentence(m);
    // Several messages can lead to the same sentence; it is kept once, at its first place.
    if (!s.empty() && std::find(reasons.begin(), reasons.end(), s) == reasons.end())
      reasons.push_back(s);
  }
  // Covers messages that sentence does not know as well as a capture that failed and left the list
  // empty, so a refusal is never shown without a reason line. Reasons are also printed with a
  // "yes" if known messages were logged.
  if (!ready && reasons.empty()) reasons.push_back("no reason was given");
  ka_open_container(container);
  ka_emit(ready_format, ready ? "yes" : "no", ready ? "true" : "false");
  for (const std::string& r : reasons)
    ka_emit("    {[:-18}{Lc:Reason}{]:}{l:reason/%s}\n", r.c_str());
  // Consecutive leaf-list values share one list: the log has its own level.
  if (verbose && !logged.empty()) {
    ka_open_container("log");
    for (const std::string& m : logged)
      ka_emit("    {[:-18}{Lc:Log}{]:}{l:message/%s}\n", m.c_str());
    ka_close_container("log");
  }
  ka_close_container(container);
}

}  // namespace

int cmd_show_gres_ready(int argc, char** argv) {
  zel_tool::Args args("show gres-ready", usage, argc, argv);
  bool local_only = false, verbose = false;
  while (args.next()) {
    if (args.help()) {
      return args.print_usage();
    } else if (args.flag("--local")) {
      local_only = true;
    } else if (args.flag("--verbose") || args.flag("-v")) {
      verbose = true;
    } else {
      return args.reject();
    }
  }
  // Output begins after all options are read, so a rejected option leaves no half-written
  // document.
  zel_tool::begin_output("zel show gres-ready");
  ka_open_container("gres-information");
  ka_emit("{T:Graceful switchover readiness}\n");
  emit_answer("local-re", "  {[:-20}{Lc:This RE}{]:}{d:ready/%s}{en:ready/%s}\n", verbose,
              mcontrol_re_is_gres_ready);
  if (!local_only)
    emit_answer("other-re", "  {[:-20}{Lc:Other RE}{]:}{d:ready/%s}{en:ready/%s}\n", verbose,
                other_re_is_gres_ready);
  ka_close_container("gres-information");
  // A refusal is an answer, not a failure: the status handed over is 0 whether or not the REs are
  // ready.
  return zel_tool::end_output(0);
}
