#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Performance benchmark of remote scanning, side by side with raw TCP and with
# SANE's network scanning, on a simulated LAN of two PCs on this machine only.
#
#   bench/run.sh [--quick] [--runs N] [--dpi "300 600 1200"] [--lines "default 16 512"]
#                [--cases "tcp tcp4k line file local local-file sane sane-talvik bridge scanimage"]
#                [--arch "native i386"]
#                [--rate 1gbit] [--output null|memory] [--cores split|any] [--no-build] [--out DIR]
#                [--waiting] [--many N] [--device-delay MICROSECONDS]
#
# Builds the native system in Release (build-release/), then, inside a network
# namespace of its own (nothing can leave the machine), builds the LAN:
#   SCANHOST  10.77.0.1  Hallbeck sharing the virtual scanner; saned serving SANE's test backend
#   DESK1     10.77.0.2  Scan/scan through TBrovik32.so; scanimage through SANE's net backend
#                        and through this system's SANE backend, libsane-talvik.so.1
#   LOCALPC   (no network) Scan/scan in local mode: the device's own speed
#   BRIDGEPC  (no network) SANE's test backend as its scanner: Scan/scan through the SANE
#             bridge (Brovik32-sane.so) in local mode, and scanimage on the same device
# and measures every case RUNS times (default 7), interleaved (one run of every case per
# round). Results: bench-out/results.md (medians, spread, ratios) and
# bench-out/results.csv (every run), bench-out/roundtrip.txt, bench-out/discovery.csv.
#
# --arch says which widths of the system are measured: native (default),
# i386, or both ("native i386"). The i386 system comes from a second Release
# build, build-release-i386/ (cmake/i386-linux-gnu.cmake, no GUI, with its own
# round-trip and discovery tools: discovery loads the client library), and
# runs on PCs of its own (SCANHOST-i386, DESK1-i386, LOCALPC-i386) on a LAN
# segment of its own with the same names, addresses and settings. The kernel
# runs it where it can, else a registered emulator (scripts/i386-exec.sh); the
# report says which and marks the rows "(i386)" or "(i386, emulated)". Raw TCP
# and SANE do not depend on the width: they run once, natively.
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
#   sane-talvik scanimage -d talvik:SCANHOST on DESK1: libsane-talvik.so.1 against Hallbeck
#   bridge      local mode through the SANE bridge on the test backend (BRIDGEPC)
#   scanimage   scanimage on the same device of BRIDGEPC, the bridge's reference
# --device-delay paces BRIDGEPC's test device as a real scanner is paced: its
# reader waits that long after every buffer it hands over (SANE's read-delay),
# for the bridge and scanimage alike.
# plus, once per invocation and width, 1000 small-request round trips and
# discovery Refresh times against their collection window.
#
# --waiting adds what users wait for (native only): a small scan with the
# discovery window at its default, RUNS times, timed as a whole; another
# client's round trips while one client stalls mid-scan; then N more
# sharing servers (--many, default 29: 30 with SCANHOST) and Refresh over all
# of them, and again with 5 of them dropping connection attempts.
set -euo pipefail
SELF=$(realpath "$0")
cd "$(dirname "$SELF")/.."
REPO=$(pwd)
BENCH=$REPO/bench

RUNS=7
DPIS="300 600 1200"
LINES="default 16 512"
CASES="tcp tcp4k line file local local-file sane sane-talvik bridge scanimage"
ARCHS=native
ROUNDTRIPS=1000
WINDOWS="250 1000 5000"  # discovery collection windows, ms
WAITING=0
MANY=29
BUILD=1
OUTPUT=null
CORES='split'
OUT=${BENCH_OUT:-$REPO/bench-out}
BUILD_DIR=${BUILD_DIR:-build-release}
I386_BUILD_DIR=${I386_BUILD_DIR:-build-release-i386}
I386_TOOLCHAIN=$REPO/cmake/i386-linux-gnu.cmake

# The programs the benchmark runs and its own tools (bench/CMakeLists.txt).
# The native tools measure every width (they only start programs and move
# bytes); the i386 build adds the tools that speak for or load its client library.
build_native() {
  scripts/native-build-dir.sh "$BUILD_DIR"
  cmake -S . -B "$BUILD_DIR" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$BUILD_DIR" -j2 --target Hallbeck scan TBrovik32 Brovik32 Heliot32 Brovik32-sane sane-talvik
}
build_native_tools() {
  cmake -S bench -B "$BUILD_DIR/bench-tools" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$BUILD_DIR/bench-tools" -j2
}
build_i386() {
  cmake -S . -B "$I386_BUILD_DIR" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$I386_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GUI=OFF &&
    cmake --build "$I386_BUILD_DIR" -j2 --target Hallbeck scan TBrovik32 Brovik32 Heliot32 &&
    cmake -S bench -B "$I386_BUILD_DIR/bench-tools" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$I386_TOOLCHAIN" \
      -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$I386_BUILD_DIR/bench-tools" -j2 --target bench-roundtrip bench-discovery
}

usage() {
  sed -n '/^#   bench\/run.sh /,/^#$/p' "$SELF" | sed '$d; s/^# \{0,1\}//' >&2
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
    --arch) ARCHS=${2:?}; shift ;;
    --rate) export LAN_RATE=${2:?}; shift ;;
    --output) OUTPUT=${2:?}; shift ;;
    --cores) CORES=${2:?}; shift ;;
    --no-build) BUILD=0 ;;
    --waiting) WAITING=1 ;;
    --many) MANY=${2:?}; shift ;;
    --device-delay) export DEVICE_DELAY=${2:?}; shift ;;
    --out) OUT=${2:?}; shift ;;
    -h | --help) usage ;;
    *) echo "run.sh: unknown option $1" >&2; usage ;;
  esac
  shift
done
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs needs a positive number" >&2; exit 2; }
[[ $MANY =~ ^[0-9]+$ ]] || { echo "run.sh: --many needs a number" >&2; exit 2; }
[[ ${DEVICE_DELAY:-1000} =~ ^[0-9]+$ ]] && [ "${DEVICE_DELAY:-1000}" -ge 1000 ] && [ "${DEVICE_DELAY:-1000}" -le 200000 ] ||
  { echo "run.sh: --device-delay takes 1000 to 200000 microseconds" >&2; exit 2; }
[[ $OUTPUT =~ ^(null|memory)$ ]] || { echo "run.sh: --output is null or memory" >&2; exit 2; }
[[ $CORES =~ ^(split|any)$ ]] || { echo "run.sh: --cores is split or any" >&2; exit 2; }
# The widths in a fixed order, native first, each once.
wanted=" $ARCHS "
for arch in $ARCHS; do
  [[ $arch =~ ^(native|i386|both)$ ]] || { echo "run.sh: --arch takes native, i386 or both" >&2; exit 2; }
done
ARCHS=""
[[ $wanted == *" native "* || $wanted == *" both "* ]] && ARCHS="native"
[[ $wanted == *" i386 "* || $wanted == *" both "* ]] && ARCHS="${ARCHS:+$ARCHS }i386"
[ -n "$ARCHS" ] || { echo "run.sh: --arch needs native, i386 or both" >&2; exit 2; }
has_arch() { [[ " $ARCHS " == *" $1 "* ]]; }

# Build folders may be given relative to the repository or absolute.
in_repo() { case $1 in /*) echo "$1" ;; *) echo "$REPO/$1" ;; esac; }
APP=$(in_repo "$BUILD_DIR")/app
TOOLS=$(in_repo "$BUILD_DIR")/bench-tools/bench-bin
SANE_BACKEND_DIR=$(in_repo "$BUILD_DIR")/sane
APP_I386=$(in_repo "$I386_BUILD_DIR")/app
TOOLS_I386=$(in_repo "$I386_BUILD_DIR")/bench-tools/bench-bin

# is_i386 FILE: whether FILE is an i386 ELF file.
is_i386() { file -L "$1" | grep -q 'ELF 32-bit LSB.*Intel 80386'; }

if [ "${TALVIK_BENCH_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: run as root: the benchmark builds network namespaces" >&2
    exit 1
  fi
  if [ $BUILD = 1 ]; then
    if has_arch i386; then scripts/setup.sh --i386; else scripts/setup.sh; fi
    mkdir -p "$OUT"
    : >"$OUT/build.log"
    steps=(build_native_tools)
    has_arch native && steps=(build_native "${steps[@]}")
    has_arch i386 && steps+=(build_i386)
    for step in "${steps[@]}"; do
      case $step in
        build_native) echo "bench: building the native system in Release ($BUILD_DIR/)" >&2 ;;
        build_native_tools) echo "bench: building the tools ($BUILD_DIR/bench-tools/)" >&2 ;;
        build_i386) echo "bench: building the i386 system in Release ($I386_BUILD_DIR/)" >&2 ;;
      esac
      if ! $step >>"$OUT/build.log" 2>&1; then
        echo "bench: the build failed; the end of ${OUT#"$REPO"/}/build.log:" >&2
        tail -n 30 "$OUT/build.log" >&2
        exit 1
      fi
    done
  fi
  for f in bench-measure bench-tcp bench-accept-exec bench-roundtrip bench-discovery; do
    [ -x "$TOOLS/$f" ] || { echo "bench: $TOOLS/$f is missing" >&2; exit 1; }
  done
  if has_arch native; then
    for f in Hallbeck Scan/scan scanners/TBrovik32.so scanners/Brovik32.so scanners/Heliot32.so; do
      [ -e "$APP/$f" ] || { echo "bench: $BUILD_DIR/app/$f is missing" >&2; exit 1; }
    done
    # A folder left from the i386-only days would measure i386 as native.
    if [ "$(uname -m)" != i686 ] && is_i386 "$APP/Hallbeck"; then
      echo "bench: $BUILD_DIR/ holds an i386 build; build it afresh (without --no-build)" >&2
      exit 1
    fi
  fi
  if has_arch i386; then
    for f in Hallbeck Scan/scan scanners/TBrovik32.so scanners/Brovik32.so scanners/Heliot32.so; do
      [ -e "$APP_I386/$f" ] || { echo "bench: $I386_BUILD_DIR/app/$f is missing" >&2; exit 1; }
      is_i386 "$APP_I386/$f" || { echo "bench: $I386_BUILD_DIR/app/$f is not an i386 file" >&2; exit 1; }
    done
    for f in bench-roundtrip bench-discovery; do
      [ -x "$TOOLS_I386/$f" ] || { echo "bench: $TOOLS_I386/$f is missing" >&2; exit 1; }
      is_i386 "$TOOLS_I386/$f" || { echo "bench: $TOOLS_I386/$f is not an i386 program" >&2; exit 1; }
    done
    # Registers the emulator when the kernel cannot run i386 (binfmt_misc is
    # the machine's, so this happens before the private namespace).
    TALVIK_BENCH_I386=$(scripts/i386-exec.sh) || { echo "bench: this machine cannot run i386 programs" >&2; exit 1; }
    export TALVIK_BENCH_I386
    if [ "$TALVIK_BENCH_I386" = native ]; then
      echo "bench: the kernel runs the i386 programs natively" >&2
    else
      echo "bench: the i386 programs run emulated (qemu-i386-static); their figures include the emulator" >&2
    fi
  fi
  if [[ " $CASES " == *" sane "* ]] && ! command -v saned >/dev/null; then
    echo "bench: saned is missing (sane-utils); run scripts/setup.sh or leave out the sane case" >&2
    exit 1
  fi
  if [[ " $CASES " == *" bridge "* ]] && [ ! -e "$APP/scanners/Brovik32-sane.so" ]; then
    echo "bench: $BUILD_DIR/app/scanners/Brovik32-sane.so is missing (libsane-dev); leave out the bridge case" >&2
    exit 1
  fi
  if [[ " $CASES " == *" sane-talvik "* ]] && ! command -v scanimage >/dev/null; then
    echo "bench: scanimage is missing (sane-utils); run scripts/setup.sh or leave out the sane-talvik case" >&2
    exit 1
  fi
  # Everything else runs in a fresh network namespace: the LAN's bridges live
  # there and vanish with it; the machine's own interfaces are out of reach.
  TALVIK_BENCH_INSIDE=1 exec unshare --net -- "$SELF" "${args[@]}"
fi

# ---- inside the benchmark's own network namespace -------------------------

source "$BENCH/lan.sh"
source "$BENCH/cases.sh"

ARCH_NAME[native]=native
if has_arch i386; then
  ARCH_APP[i386]=$APP_I386
  ARCH_TOOLS[i386]=$TOOLS_I386
  ARCH_BUILD_DIR[i386]=$I386_BUILD_DIR
  ARCH_NAME[i386]=i386
  [ "${TALVIK_BENCH_I386:-native}" = native ] || ARCH_NAME[i386]=i386-emulated
fi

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
echo "case,dpi,lines,run,image_bytes,wire_bytes,seconds,process_seconds,server_cpu_s,client_cpu_s,server_rss_kb,server_peak_kb,client_peak_kb,other_load,arch" >"$CSV"
: >"$OUT/roundtrip.txt"
echo "window_ms,count,servers,median_ms,min_ms,max_ms,arch" >"$OUT/discovery.csv"
: >"$OUT/start.csv"
: >"$OUT/many.csv"
: >"$OUT/stall.txt"
rm -f "$OUT"/hallbeck*.log
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)

echo "bench: building the LAN: SCANHOST $LAN_SUBNET.1, DESK1 $LAN_SUBNET.2, LOCALPC (no network)" >&2
has_arch i386 && echo "bench: and a second one with the same names for the i386 system" >&2
if [ "$CORES" = split ] && [ "$(nproc)" -ge 2 ]; then
  LAN_CPU=([SCANHOST]=0 [DESK1]=1 [LOCALPC]=1 [BRIDGEPC]=1 [SCANHOST-i386]=0 [DESK1-i386]=1 [LOCALPC-i386]=1)
else
  CORES=any
fi
lan_up
# The native PCs always: raw TCP and SANE run there.
add_pcs native
write_sane_settings
write_talvik_settings
[[ " $CASES " == *" bridge "* || " $CASES " == *" scanimage "* ]] && setup_bridge_pc
for arch in $ARCHS; do
  [ "$arch" = native ] || add_pcs "$arch"
  install_app "$arch"
  start_hallbeck "$arch"
done

for dpi in $DPIS; do
  for run in $(seq "$RUNS"); do
    echo "bench: $dpi dpi, round $run of $RUNS" >&2
    for case in $CASES; do
      case $case in
        tcp) run_tcp "$dpi" "$run" tcp 262144 ;;
        tcp4k) run_tcp "$dpi" "$run" tcp4k 4096 ;;
        line)
          for lines in $LINES; do
            for arch in $ARCHS; do run_remote "$dpi" "$run" line "$lines" "$arch"; done
          done
          ;;
        file) for arch in $ARCHS; do run_remote "$dpi" "$run" file - "$arch"; done ;;
        local) for arch in $ARCHS; do run_local "$dpi" "$run" local "$arch"; done ;;
        local-file) for arch in $ARCHS; do run_local "$dpi" "$run" local-file "$arch"; done ;;
        sane) run_sane "$dpi" "$run" ;;
        sane-talvik) run_sane_talvik "$dpi" "$run" ;;
        bridge | scanimage) run_bridge "$dpi" "$run" "$case" ;;
        *) echo "bench: unknown case $case" >&2; exit 2 ;;
      esac
    done
  done
done

echo "bench: round trips and discovery" >&2
for arch in $ARCHS; do
  run_roundtrip "$ROUNDTRIPS" "$arch"
  for window in $WINDOWS; do run_discovery "$window" 3 "$arch"; done
done

if [ "$WAITING" = 1 ]; then
  echo "bench: the start of a scan with the default window, then $((MANY + 1)) servers" >&2
  for run in $(seq "$RUNS"); do run_start "$run"; done
  run_stall
  add_many_servers "$MANY"
  run_many 1000 0
  blocked=0
  for name in "${MANY_PCS[@]}"; do
    [ "$blocked" -lt 5 ] || break
    block_connections "$name" && blocked=$((blocked + 1))
  done
  run_many 1000 "$blocked"
fi

LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)
write_report >"$OUT/results.md"
echo "bench: results in ${OUT#"$REPO"/}/results.md and results.csv" >&2
cat "$OUT/results.md"
