#!/usr/bin/env bash
# Times signature verification of a 200 MB file: velvix-devtool minisign-verify against
# minisign -V, in the same run, interleaved, several runs each. The last line of output is the
# median of the per-run ratios ours/minisign (target: at most 1.0).
#
#   bash bench/verify_vs_minisign.sh [PATH-TO-RELEASE-velvix-devtool]
#
# Without an argument it uses build/release/tools/devtool/velvix-devtool, building it with the
# release preset when it is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=7
size=$((200 * 1000 * 1000))

if [ $# -ge 1 ]; then
  devtool=$1
  if [ ! -x "$devtool" ]; then
    echo "not an executable: $devtool" >&2
    exit 2
  fi
else
  devtool=$root/build/release/tools/devtool/velvix-devtool
  if [ ! -x "$devtool" ]; then
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target velvix-devtool >/dev/null)
  fi
fi
command -v minisign >/dev/null || { echo "minisign is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c "$size" /dev/urandom >"$work/data"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/data" -x "$work/data.minisig" >/dev/null  # pre-hashed (default)

ours() { "$devtool" minisign-verify "$work/data" "$work/data.minisig" "$work/key.pub" >/dev/null; }
theirs() { minisign -V -q -p "$work/key.pub" -x "$work/data.minisig" -m "$work/data" >/dev/null; }

# Wall time of one run in nanoseconds; a failed verification ends the benchmark.
elapsed() {
  local start end
  start=$(date +%s%N)
  "$@" || { echo "verification failed: $1" >&2; exit 1; }
  end=$(date +%s%N)
  echo $((end - start))
}

# One warm-up each, so both read the file from the page cache.
ours
theirs

ratios=()
for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    a=$(elapsed ours); b=$(elapsed theirs)
  else
    b=$(elapsed theirs); a=$(elapsed ours)
  fi
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')
  printf 'run %d: ours %.1f ms, minisign %.1f ms, ratio %s\n' "$i" "$(awk -v n="$a" 'BEGIN{print n/1e6}')" \
    "$(awk -v n="$b" 'BEGIN{print n/1e6}')" "$ratio"
  ratios+=("$ratio")
done

median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m }')
echo "median ratio ours/minisign: $median"
