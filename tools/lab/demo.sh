#!/bin/sh
# The lab part of `make demo`: the default lab (this host RE0, RE1 in a
# namespace of its own) brought up, used through the settings it writes
# and taken down.  Where no lab can be made here (not root, no namespaces)
# it says why in one line.  Argument: the zel program.
zel=$1
# A lab directory of the demo's own: a lab the user runs is left alone.
export ZEL_LAB_DIR=/run/zel-lab-demo
unset ZEL_SYSCTL_FILE ZEL_ROOT ZEL_TNP_HOSTS ZEL_RSH_PORT LIBKA_OPTIONS ZEL_TRANSPORT \
  ZEL_SSH_KEY ZEL_SSH_KNOWN_HOSTS ZEL_SSH_USER ZEL_SSH_PORT ZEL_SSH_PERSIST

show() {
  echo "\$ zel $*"
  "$zel" "$@"
}

echo
echo '$ zel lab up'
"$zel" lab down >/dev/null 2>&1
out=$("$zel" lab up 2>&1)
rc=$?
if [ $rc -eq 2 ]; then
  echo "$out; the demo shows this RE only"
  exit 0
fi
echo "$out"
[ $rc -eq 0 ] || exit 1
trap '"$zel" lab down >/dev/null 2>&1' EXIT
trap 'exit 1' INT TERM HUP
. "$ZEL_LAB_DIR/env"
file=$ZEL_LAB_DIR/files/hello
echo
show show gres-ready
echo
show re sysctl re1 hw.re.mastership
show re sysctl re1 kern.norvo_hostname
echo
echo "\$ echo 'hello from re0' > $file"
echo 'hello from re0' > "$file"
show re push "$file"
show re exec re1 cat "$file" || exit 1
echo
show lab down
trap - EXIT

# The same lab over OpenSSH: host keys made for the lab, pinned.
echo
echo '$ zel lab up --transport ssh'
out=$("$zel" lab up --transport ssh 2>&1)
rc=$?
if [ $rc -eq 2 ]; then
  echo "$out; the demo skips the ssh lab"
  exit 0
fi
[ $rc -eq 0 ] || { echo "$out"; exit 1; }
echo "$out" | head -3
trap '"$zel" lab down >/dev/null 2>&1' EXIT
. "$ZEL_LAB_DIR/env"
show re exec re1 hostname || exit 1
show re sysctl re1 hw.re.mastership || exit 1
show lab down
trap - EXIT
