// Pieces shared by the remote command and remote attribute readers.
#ifndef ZEL_REMOTE_RCMD_H
#define ZEL_REMOTE_RCMD_H

namespace zel::remote {

// True when peers are reached over AF_INET through an explicit internal
// routing instance (multi-chassis virtual chassis and the models that
// reach their members so); false for the legacy AF_TNP connection.
bool use_inet_transport();

// In a forked child: blocks every signal but SIGALRM and gives SIGALRM
// HANDLER (null: the default action, which ends the child).
void child_alarm_only(void (*handler)(int));

}  // namespace zel::remote

#endif  // ZEL_REMOTE_RCMD_H
