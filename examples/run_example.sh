#!/bin/sh
# run_example.sh EXPECTED PROFILE [--root] -- PROGRAM [ARG]...
#
# Runs an example the same way every time and compares its standard output
# with EXPECTED: ZEL_SYSCTL_FILE names a private copy of PROFILE (so nothing
# the example writes reaches the shipped profile), LIBKA_OPTIONS, ZEL_ROOT
# and ZEL_PRODUCT_CONF are unset unless the caller's environment for the
# test sets them.  --root: skipped (status 77) unless run by the superuser.
# A program that exits with 77 is skipped too.
set -eu
expected=$1 profile=$2
shift 2
if [ "$1" = --root ]; then
  shift
  if [ "$(id -u)" != 0 ]; then echo "skipped: needs the superuser"; exit 77; fi
fi
[ "$1" = -- ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$profile" "$work/store.conf"
status=0
env -u LIBKA_OPTIONS ZEL_SYSCTL_FILE="$work/store.conf" "$@" > "$work/out" || status=$?
if [ "$status" = 77 ]; then cat "$work/out"; exit 77; fi
if [ "$status" != 0 ]; then
  cat "$work/out"
  echo "example exited with status $status"
  exit 1
fi
diff -u "$expected" "$work/out"
