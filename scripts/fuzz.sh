#!/usr/bin/env bash
# Long fuzzing runs with libFuzzer: scripts/fuzz.sh [TARGET[,TARGET…]|all] [SECONDS]
#
# Installs what is needed (scripts/install-deps.sh), configures and builds the `fuzz` preset
# (clang 16, libFuzzer, AddressSanitizer, UBSan) and runs the targets (default: every target) for
# SECONDS each (default 60). Seeds come from tests/fuzz/corpus/TARGET; what a run finds is kept in
# build/fuzz/runs/TARGET/corpus (read again by the next run) and a failing input in
# build/fuzz/runs/TARGET/artifacts. A failing input belongs in tests/fuzz/corpus/TARGET once its
# fault is mended. Each run's log is kept as build/fuzz/runs/TARGET/log-<time> (last.log is the
# latest), every line prefixed with the seconds since the run began.
#
# Environment:
#   FUZZ_JOBS=N    run N targets at a time (default 1)
#   FUZZ_NICE=N    build and run at niceness N (default 0), to leave the processor to others
#   FUZZ_MERGE=1   after a run without failure, merge into tests/fuzz/corpus/TARGET the inputs
#                  of the run's corpus that add coverage (libFuzzer's -merge=1)
#   FUZZ_BUILD=0   run what is built, without installing or building first
#   FUZZ_ARGS      extra libFuzzer options
# The summary gives each target's seconds, executions, coverage (cov: edges, ft: features), the
# size of its run corpus and when coverage last grew.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-all}
seconds=${2:-60}
jobs=${FUZZ_JOBS:-1}
niceness=${FUZZ_NICE:-0}
cd "$root"

if [ "${FUZZ_BUILD:-1}" != 0 ]; then
  bash scripts/install-deps.sh
  [ -f build/fuzz/build.ninja ] || nice -n "$niceness" cmake --preset fuzz >/dev/null
  nice -n "$niceness" cmake --build --preset fuzz -j"$(nproc)"
fi

if [ "$target" = all ]; then
  targets=$(ls tests/fuzz/corpus)
else
  targets=${target//,/ }
  for t in $targets; do
    [ -d "tests/fuzz/corpus/$t" ] || { echo "no such fuzz target: $t" >&2; exit 2; }
  done
fi

# run_one TARGET: fuzzes TARGET, writes its summary line to build/fuzz/runs/TARGET/summary.
run_one() {
  local t=$1 binary=build/fuzz/tests/fuzz/fuzz_$1 run=build/fuzz/runs/$1
  mkdir -p "$run/corpus" "$run/artifacts"
  if [ ! -x "$binary" ]; then
    echo "$t: fuzz_$t was not built" >"$run/summary"
    return 1
  fi
  local log
  log=$run/log-$(date +%Y%m%d-%H%M%S)
  ln -sfn "$(basename "$log")" "$run/last.log"
  local extra=()
  case $t in
    zip|image) extra+=(-max_len=65536) ;;
    bridge|manifest|store|notification|json_args) extra+=(-max_len=16384) ;;
  esac
  echo "== $t: ${seconds}s, log $log" >&2
  local status=0 start=$SECONDS
  # shellcheck disable=SC2086
  nice -n "$niceness" "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -print_final_stats=1 -artifact_prefix="$run/artifacts/" "${extra[@]}" ${FUZZ_ARGS:-} \
      "$run/corpus" "tests/fuzz/corpus/$t" 2>&1 |
    while IFS= read -r line; do printf '%5d %s\n' $((SECONDS - start)) "$line"; done >"$log" || status=1
  if [ $status -ne 0 ]; then
    tail -40 "$log" >&2
    echo "$t: FAILED, see $log and $run/artifacts/" >"$run/summary"
    return 1
  fi
  local runs last grew files
  runs=$(awk '$2 == "stat::number_of_executed_units:" {print $3}' "$log")
  last=$(grep -E '^ *[0-9]+ #[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE)' "$log" | tail -1 |
         grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  grew=$(awk '$3 == "NEW" {s = $1} END {print s + 0}' "$log")
  files=$(find "$run/corpus" -type f | wc -l)
  echo "$t: ${seconds}s, executions ${runs:-?}, ${last:-no coverage line}, run corpus $files files," \
       "coverage last grew at ${grew}s" >"$run/summary"
  if [ "${FUZZ_MERGE:-0}" = 1 ]; then
    # shellcheck disable=SC2086
    nice -n "$niceness" "$binary" -merge=1 -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 "${extra[@]}" \
        ${FUZZ_ARGS:-} "tests/fuzz/corpus/$t" "$run/corpus" >"$run/merge.log" 2>&1 ||
      { echo "$t: merge FAILED, see $run/merge.log" >>"$run/summary"; return 1; }
  fi
}

status=0
running=0
for t in $targets; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
for t in $targets; do cat "build/fuzz/runs/$t/summary"; done
exit $status
