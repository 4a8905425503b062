#!/usr/bin/env bash
# Long fuzzing runs with libFuzzer: scripts/fuzz.sh [TARGET|all] [SECONDS]
#
# Installs what is needed (scripts/install-deps.sh), configures and builds the `fuzz` preset
# (clang 16, libFuzzer, AddressSanitizer, UBSan) and runs TARGET (default: every target, one after
# the other) for SECONDS each (default 60), one process at a time. Seeds come from
# tests/fuzz/corpus/TARGET; what a run finds is kept in build/fuzz/runs/TARGET/corpus (read again by
# the next run) and a failing input in build/fuzz/runs/TARGET/artifacts. A failing input belongs in
# tests/fuzz/corpus/TARGET once its fault is mended. Extra libFuzzer options: FUZZ_ARGS.
# The last line prints each target's executions and coverage (cov: edges, ft: features).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-all}
seconds=${2:-60}
cd "$root"

bash scripts/install-deps.sh
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

if [ "$target" = all ]; then
  targets=$(ls tests/fuzz/corpus)
else
  [ -d "tests/fuzz/corpus/$target" ] || { echo "no such fuzz target: $target" >&2; exit 2; }
  targets=$target
fi

status=0
summary=()
for t in $targets; do
  binary=build/fuzz/tests/fuzz/fuzz_$t
  [ -x "$binary" ] || { echo "fuzz_$t was not built" >&2; status=1; continue; }
  run=build/fuzz/runs/$t
  mkdir -p "$run/corpus" "$run/artifacts"
  log=$run/last.log
  extra=()
  case $t in
    zip|image) extra+=(-max_len=65536) ;;
    bridge|manifest|store|notification|json_args) extra+=(-max_len=16384) ;;
  esac
  echo "== $t: ${seconds}s" >&2
  # shellcheck disable=SC2086
  if ! "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$run/artifacts/" "${extra[@]}" ${FUZZ_ARGS:-} "$run/corpus" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    status=1
    tail -40 "$log" >&2
    summary+=("$t: FAILED, see $log and $run/artifacts/")
    continue
  fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  summary+=("$t: executions ${runs:-?}; ${done_line:-no DONE line}")
done
printf '%s\n' "${summary[@]}"
exit $status
