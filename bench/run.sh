#!/usr/bin/env bash
# Performance benchmark of remote scanning, side by side with raw TCP and with
# SANE's network scanning, on a simulated LAN of two PCs on this machine only.
#
#   bench/run.sh [--quick] [--runs N] [--dpi "300 600 1200"] [--lines "default 16 512"]
#                [--cases "tcp tcp4k line file local local-file sane"] [--rate 1gbit]
#                [--output null|memory] [--cores split|any] [--no-build]
#
# Builds in Release (build-release/), then, inside a network namespace of its
# own (nothing can leave the machine), builds the LAN:
#   SCANHOST  10.77.0.1  Hallbeck sharing the virtual scanner; saned serving SANE's test backend
#   DESK1     10.77.0.2  Scan/scan through TBrovik32.so; scanimage through SANE's net backend
#   LOCALPC   (no network) Scan/scan in local mode: the device's own speed
# and measures every case RUNS times (default 7), interleaved (one run of every case per
# round). Results: bench-out/results.md (medians, spread, ratios) and
# bench-out/results.csv (every run), bench-out/roundtrip.txt, bench-out/discovery.csv.
#
# --rate limits each PC's sending to a real link's rate (token bucket);
# without it the link is as fast as the machine copies. --output says where
# the images of line scans and of SANE go: null (default) discards them into
# /dev/null, so that the transfer is measured and not the page cache; memory
# writes them to files under /dev/shm. JPEG files always go to memory.
# --cores split (default, with two cores or more) runs each PC's programs on a
# core of its own, SCANHOST on one, DESK1 and LOCALPC on another, as two PCs
# would; any leaves the placement to the scheduler.
#
# Cases (each for every resolution, A4 colour 8-bit):
#   tcp         raw TCP of the image's size, 256 KiB reads
#   tcp4k       raw TCP, 4 KiB reads (the packet reader's receive size)
#   line        remote line transfer, for every --lines value ("default" = the client's own)
#   file        remote file transfer (--file: the server's JPEG)
#   local       local mode, line transfer with the client's default lines
#   local-file  local mode, file transfer
#   sane        saned + test backend on SCANHOST, scanimage -d net:... on DESK1
# plus, once per invocation, 1000 small-request round trips and discovery
# Refresh times against their collection window.
set -euo pipefail
SELF=$(realpath "$0")
cd "$(dirname "$SELF")/.."
REPO=$(pwd)
BENCH=$REPO/bench

RUNS=7
DPIS="300 600 1200"
LINES="default 16 512"
CASES="tcp tcp4k line file local local-file sane"
ROUNDTRIPS=1000
WINDOWS="250 1000 5000"  # discovery collection windows, ms
BUILD=1
OUTPUT=null
CORES=split
OUT=${BENCH_OUT:-$REPO/bench-out}
BUILD_DIR=${BUILD_DIR:-build-release}

# The programs the benchmark runs, and its own tools (bench/CMakeLists.txt).
build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$BUILD_DIR" -j2 --target Hallbeck scan TBrovik32 Brovik32 Heliot32 &&
    cmake -S bench -B "$BUILD_DIR/bench-tools" -G Ninja -Wno-dev \
      -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/i386-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$BUILD_DIR/bench-tools" -j2
}

usage() {
  sed -n '5,8p' "$SELF" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --quick) RUNS=3 DPIS="300 600" LINES="default" ROUNDTRIPS=300 WINDOWS="250 1000" ;;
    --runs) RUNS=${2:?}; shift ;;
    --dpi) DPIS=${2:?}; shift ;;
    --lines) LINES=${2:?}; shift ;;
    --cases) CASES=${2:?}; shift ;;
    --rate) export LAN_RATE=${2:?}; shift ;;
    --output) OUTPUT=${2:?}; shift ;;
    --cores) CORES=${2:?}; shift ;;
    --no-build) BUILD=0 ;;
    --out) OUT=${2:?}; shift ;;
    -h | --help) usage ;;
    *) echo "run.sh: unknown option $1" >&2; usage ;;
  esac
  shift
done
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs needs a positive number" >&2; exit 2; }
[[ $OUTPUT =~ ^(null|memory)$ ]] || { echo "run.sh: --output is null or memory" >&2; exit 2; }
[[ $CORES =~ ^(split|any)$ ]] || { echo "run.sh: --cores is split or any" >&2; exit 2; }

APP=$REPO/$BUILD_DIR/app
TOOLS=$REPO/$BUILD_DIR/bench-tools/bench-bin

if [ "${TALVIK_BENCH_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: run as root: the benchmark builds network namespaces" >&2
    exit 1
  fi
  if [ $BUILD = 1 ]; then
    scripts/setup.sh
    echo "bench: building in Release ($BUILD_DIR/)" >&2
    mkdir -p "$OUT"
    if ! build >"$OUT/build.log" 2>&1; then
      echo "bench: the build failed; the end of ${OUT#$REPO/}/build.log:" >&2
      tail -n 30 "$OUT/build.log" >&2
      exit 1
    fi
  fi
  for f in Hallbeck Scan/scan scanners/TBrovik32.so scanners/Brovik32.so scanners/Heliot32.so; do
    [ -e "$APP/$f" ] || { echo "bench: $BUILD_DIR/app/$f is missing" >&2; exit 1; }
  done
  for f in bench-measure bench-tcp bench-accept-exec bench-roundtrip bench-discovery; do
    [ -x "$TOOLS/$f" ] || { echo "bench: $TOOLS/$f is missing" >&2; exit 1; }
  done
  if [[ " $CASES " == *" sane "* ]] && ! command -v saned >/dev/null; then
    echo "bench: saned is missing (sane-utils); run scripts/setup.sh or leave out the sane case" >&2
    exit 1
  fi
  # Everything else runs in a fresh network namespace: the LAN's bridge lives
  # there and vanishes with it; the machine's own interfaces are out of reach.
  TALVIK_BENCH_INSIDE=1 exec unshare --net -- "$SELF" "${args[@]}"
fi

# ---- inside the benchmark's own network namespace -------------------------

source "$BENCH/lan.sh"
source "$BENCH/cases.sh"

# The PCs' folders and every image live in memory, so that no disk stands
# between the network and the figures.
WORK=$(mktemp -d /dev/shm/talvik-bench.XXXXXX)
cleanup() {
  lan_down
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$OUT"
CSV=$OUT/results.csv
echo "case,dpi,lines,run,image_bytes,wire_bytes,seconds,process_seconds,server_cpu_s,client_cpu_s,server_rss_kb,server_peak_kb,client_peak_kb,other_load" >"$CSV"
: >"$OUT/roundtrip.txt"
echo "window_ms,count,servers,median_ms,min_ms,max_ms" >"$OUT/discovery.csv"
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)

echo "bench: building the LAN: SCANHOST $LAN_SUBNET.1, DESK1 $LAN_SUBNET.2, LOCALPC (no network)" >&2
if [ "$CORES" = split ] && [ "$(nproc)" -ge 2 ]; then
  LAN_CPU=([SCANHOST]=0 [DESK1]=1 [LOCALPC]=1)
else
  CORES=any
fi
lan_up
setup_pcs
start_hallbeck

for dpi in $DPIS; do
  for run in $(seq "$RUNS"); do
    echo "bench: $dpi dpi, round $run of $RUNS" >&2
    for case in $CASES; do
      case $case in
        tcp) run_tcp "$dpi" "$run" tcp 262144 ;;
        tcp4k) run_tcp "$dpi" "$run" tcp4k 4096 ;;
        line) for lines in $LINES; do run_remote "$dpi" "$run" line "$lines"; done ;;
        file) run_remote "$dpi" "$run" file - ;;
        local) run_local "$dpi" "$run" local ;;
        local-file) run_local "$dpi" "$run" local-file ;;
        sane) run_sane "$dpi" "$run" ;;
        *) echo "bench: unknown case $case" >&2; exit 2 ;;
      esac
    done
  done
done

echo "bench: round trips and discovery" >&2
run_roundtrip "$ROUNDTRIPS"
for window in $WINDOWS; do run_discovery "$window" 3; done

LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)
write_report >"$OUT/results.md"
echo "bench: results in ${OUT#$REPO/}/results.md and results.csv" >&2
cat "$OUT/results.md"
