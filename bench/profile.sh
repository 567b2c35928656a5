#!/usr/bin/env bash
# Where a remote scan spends its time: one remote line scan on the benchmark's
# simulated LAN, with perf sampling the server (Hallbeck) and the client
# (Scan/scan) on CPU time (the cpu-clock event, which works where hardware
# counters are not offered, as in virtual machines).
#
#   bench/profile.sh [--dpi 600] [--lines K] [--file]   (after bench/run.sh has built)
#
# Prints for each side its CPU time, its share by library and its top
# functions; the perf data stays in bench-out/profile/.
set -euo pipefail
SELF=$(realpath "$0")
cd "$(dirname "$SELF")/.."
REPO=$(pwd)
BENCH=$REPO/bench
BUILD_DIR=${BUILD_DIR:-build-release}
APP=$REPO/$BUILD_DIR/app
TOOLS=$REPO/$BUILD_DIR/bench-tools/bench-bin
OUT=${BENCH_OUT:-$REPO/bench-out}/profile
DPI=600
LINES=default
KIND=line
args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --dpi) DPI=${2:?}; shift ;;
    --lines) LINES=${2:?}; shift ;;
    --file) KIND=file ;;
    *) echo "profile.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "${TALVIK_BENCH_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "profile.sh: run as root" >&2; exit 1; }
  command -v perf >/dev/null || { echo "profile.sh: perf is missing (linux-perf)" >&2; exit 1; }
  [ -x "$TOOLS/bench-measure" ] || { echo "profile.sh: run bench/run.sh first (it builds)" >&2; exit 1; }
  TALVIK_BENCH_INSIDE=1 exec unshare --net -- "$SELF" "${args[@]}"
fi

source "$BENCH/lan.sh"
source "$BENCH/cases.sh"
WORK=$(mktemp -d /dev/shm/talvik-bench.XXXXXX)
trap 'lan_down; rm -rf "$WORK"' EXIT
mkdir -p "$OUT"
CSV=/dev/null

lan_up
setup_pcs
start_hallbeck
scan_args "$DPI" "$KIND" "$LINES"
# One scan first, so that both sides are warm.
in_pc DESK1 "$WORK/DESK1/app/Scan/scan" "${SCAN_ARGS[@]}" 2>/dev/null

perf record -q -e cpu-clock -F 4000 -o "$OUT/server.data" -p "$HALLBECK_PID" 2>/dev/null &
sampler=$!
sleep 0.5
perf record -q -e cpu-clock -F 4000 -o "$OUT/client.data" -- \
  nsenter -t "${LAN_INNER[DESK1]}" --net --uts --pid --mount -- \
  "$WORK/DESK1/app/Scan/scan" "${SCAN_ARGS[@]}" 2>&1 | grep -E '^scan: .* -> ' || true
kill -INT "$sampler"
wait "$sampler" || true

# Counts of a third scan: system calls, page faults, context switches.
EVENTS=raw_syscalls:sys_enter,page-faults,context-switches,task-clock
perf stat -x, -e "$EVENTS" -o "$OUT/server.stat" -p "$HALLBECK_PID" 2>/dev/null &
counter=$!
sleep 0.5
perf stat -x, -e "$EVENTS" -o "$OUT/client.stat" -- \
  nsenter -t "${LAN_INNER[DESK1]}" --net --uts --pid --mount -- \
  "$WORK/DESK1/app/Scan/scan" "${SCAN_ARGS[@]}" 2>/dev/null
kill -INT "$counter"
wait "$counter" || true
megabytes=$(($(image_bytes "$DPI") / 1000000))
echo
echo "== counts for one scan ($megabytes MB of image; the server's include its idle half second)"
for side in client server; do
  awk -F, -v side="$side" -v mb="$megabytes" '$3 != "" && $1 ~ /^[0-9.]+$/ {
      printf "%-7s %-26s %12.0f  (%.1f per MB)\n", side, $3 ($2 != "" ? " (" $2 ")" : ""), $1, $1 / mb }' "$OUT/$side.stat"
done

# Samples at 4000 Hz: 0.25 ms of CPU each.
set +o pipefail  # head ends perf's output early
for side in client server; do
  data=$OUT/$side.data
  samples=$(perf script -i "$data" -F comm 2>/dev/null | wc -l)
  echo
  echo "== $side: $samples samples, about $(awk -v n="$samples" 'BEGIN { printf "%.3f", n / 4000 }') s of CPU"
  perf report -i "$data" --stdio --no-children --sort dso 2>/dev/null | grep '%' | head -n 8
  echo "-- top functions"
  perf report -i "$data" --stdio --no-children --sort dso,symbol 2>/dev/null | grep '%' |
    sed -E 's/ {2,}-? *-? *$//' | cut -c1-150 | head -n 20
done
