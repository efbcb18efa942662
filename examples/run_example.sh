#!/bin/sh
# run_example.sh EXPECTED PROFILE [--root] [VAR=VALUE]... -- PROGRAM [ARG]...
#
# Runs an example the same way every time and compares its standard output
# with EXPECTED: ZEL_SYSCTL_FILE names a private copy of PROFILE (so nothing
# the example writes reaches the shipped profile), the other settings of
# the library and the emitter are unset, and the VAR=VALUE given are set.
# --root: skipped (status 77) unless run by the superuser.  A program that
# exits with 77 is skipped too.
set -eu
expected=$1 profile=$2
shift 2
if [ "$1" = --root ]; then
  shift
  if [ "$(id -u)" != 0 ]; then echo "skipped: needs the superuser"; exit 77; fi
fi
settings=
while [ $# -gt 0 ] && [ "$1" != -- ]; do settings="$settings $1"; shift; done
[ $# -gt 0 ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$profile" "$work/store.conf"
status=0
# shellcheck disable=SC2086
env -u LIBKA_OPTIONS -u ZEL_ROOT -u ZEL_PRODUCT_CONF -u ZEL_TNP_HOSTS -u ZEL_RSH_PORT \
  -u ZEL_XML_NS_SCHEME -u ZEL_XML_NS_HOST -u CLI_TAMD_LIBKA \
  ZEL_SYSCTL_FILE="$work/store.conf" $settings "$@" > "$work/out" || status=$?
if [ "$status" = 77 ]; then cat "$work/out"; exit 77; fi
if [ "$status" != 0 ]; then
  cat "$work/out"
  echo "example exited with status $status"
  exit 1
fi
diff -u "$expected" "$work/out"
