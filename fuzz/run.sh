#!/bin/sh
# Runs the built fuzz targets for a bounded time each and prints, per
# target, the executions run and the coverage reached (libFuzzer's cov:).
#
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#
# Each target starts from its seed corpus fuzz/corpus/<target>/ (read only)
# and a working corpus BUILD_DIR/fuzz-work/<target>/ that grows from run to
# run; fuzz/dict/<target>.dict is used when present.  A crash, a sanitizer
# report, a failed check, a time-out or a leak stops that target; its input
# is saved as BUILD_DIR/fuzz-artifacts/<target>-<kind>-<hash> and the run
# fails at the end.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2

bindir="$build/fuzz"
[ -d "$bindir" ] || { echo "no fuzz targets in $bindir" >&2; exit 2; }
if [ $# -eq 0 ]; then
  set --
  for bin in "$bindir"/fuzz_*; do
    [ -x "$bin" ] && set -- "$@" "${bin##*/fuzz_}"
  done
fi

work="$build/fuzz-work"
artifacts="$build/fuzz-artifacts"
logs="$build/fuzz-logs"
scratch="$build/fuzz-tmp"
mkdir -p "$work" "$artifacts" "$logs" "$scratch"

# A smaller quarantine keeps the emitter target's peak memory well under
# the limit below once its working corpus has grown.
: "${ASAN_OPTIONS:=quarantine_size_mb=64}"
export ASAN_OPTIONS

failed=0
summary=""
for t in "$@"; do
  bin="$bindir/fuzz_$t"
  if [ ! -x "$bin" ]; then
    echo "unknown fuzz target: $t" >&2
    failed=1
    continue
  fi
  mkdir -p "$work/$t"
  seeds="$here/corpus/$t"
  [ -d "$seeds" ] || seeds=
  dict=
  [ -f "$here/dict/$t.dict" ] && dict="-dict=$here/dict/$t.dict"
  log="$logs/$t.log"
  echo "== fuzz_$t: $seconds s"
  # shellcheck disable=SC2086
  TMPDIR="$scratch" "$bin" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=3072 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t-" $dict "$work/$t" $seeds >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -E '^#[0-9]+' "$log" | sed -n 's/.* cov: \([0-9]*\).*/\1/p' | tail -n 1)
  if [ $rc -eq 0 ]; then
    result=ok
  else
    result="FAILED (exit $rc)"
    failed=1
    grep -E 'ERROR: |SUMMARY: |FAULT: |check .* failed|Test unit written' "$log" | head -n 8
    echo "   full log: $log"
  fi
  summary="$summary$(printf '%-12s %12s execs  cov %6s  %s' "$t" "${execs:-?}" "${cov:-?}" "$result")
"
done

echo
echo "target              executions   coverage  result"
printf '%s' "$summary"
exit $failed
