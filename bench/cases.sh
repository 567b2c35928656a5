# The benchmark's PCs and cases, sourced by bench/run.sh inside its network
# namespace after bench/lan.sh. Expects WORK, APP, TOOLS, OUT, CSV, BENCH.
#
# The system of each width (ARCH: native, i386) runs on PCs of its own, on a
# LAN segment of its own with the same host names, addresses and settings:
# only the programs differ. The native PCs are SCANHOST, DESK1 and LOCALPC;
# those of another width carry its name (SCANHOST-i386, ...). Raw TCP and SANE
# do not depend on the width and run on the native PCs with the native tools.

SERVER_IP=$LAN_SUBNET.1
TCP_PORT=5001    # raw TCP baseline
SANE_PORT=6566   # saned's registered port
AREA=0,0,8500,11690  # A4, thousandths of an inch
OUTPUT=${OUTPUT:-null}  # where line images go: null (/dev/null) or memory (files in /dev/shm)
SCAN_UDP_MS=200  # discovery window of the scans: not part of the timed interval
FAILURES=()
NOTES=()
# Widths other than native: their application folder, their own tools (the
# round trips and discovery, which speak for or load the client library) and
# their build folder. Every width: the name its rows carry in the arch column
# (i386-emulated when an emulator runs it) and its server on its SCANHOST.
declare -A ARCH_APP ARCH_TOOLS ARCH_BUILD_DIR
declare -A ARCH_NAME HALLBECK_PIDS HALLBECK_START_KBS

# pc ROLE [ARCH]: the PC of ROLE (SCANHOST, DESK1, LOCALPC) in the system of width ARCH.
pc() { if [ "${2:-native}" = native ]; then echo "$1"; else echo "$1-$2"; fi; }
app_of() { if [ "${1:-native}" = native ]; then echo "$APP"; else echo "${ARCH_APP[$1]}"; fi; }
tools_of() { if [ "${1:-native}" = native ]; then echo "$TOOLS"; else echo "${ARCH_TOOLS[$1]}"; fi; }
arch_name() { echo "${ARCH_NAME[${1:-native}]:-${1:-native}}"; }
# arch_suffix ARCH [SEPARATOR]: "-i386" (or SEPARATOR i386) for messages and
# file names; nothing for the native system.
arch_suffix() { if [ "${1:-native}" = native ]; then echo ""; else echo "${2:--}$1"; fi; }

image_pixels() { echo $((8500 * $1 / 1000)); }
image_lines() { echo $((11690 * $1 / 1000)); }
image_bytes() { echo $(($(image_pixels "$1") * $(image_lines "$1") * 3)); }

# field FILE KEY: the value of KEY=VALUE on the last line of FILE.
field() { tail -n 1 "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
cpu_of() { awk -v u="$(field "$1" user_s)" -v s="$(field "$1" sys_s)" 'BEGIN { printf "%.6f", u + s }'; }

# Busy CPU time of the whole machine in seconds, and the time now: around each
# run they give the share of the machine that other programs took meanwhile.
machine_mark() {
  awk -v now="$(date +%s.%N)" '$1 == "cpu" { printf "%.2f %s", ($2 + $3 + $4 + $7 + $8 + $9) / 100, now; exit }' /proc/stat
}
# other_load MARK OUR_CPU_SECONDS: share (0-1) of the machine's cores busy with other work.
other_load() {
  local busy0 t0
  read -r busy0 t0 <<<"$1"
  machine_mark | awk -v b0="$busy0" -v t0="$t0" -v ours="$2" -v cores="$(nproc)" '{
    other = ($1 - b0 - ours) / (($2 - t0) * cores); if (other < 0) other = 0; printf "%.2f", other }'
}

csv_row() {
  local IFS=,
  echo "$*" >>"$CSV"
}

failed() {
  FAILURES+=("$1")
  echo "bench: FAILED: $1" >&2
  [ -z "${2:-}" ] || tail -n 5 "$2" | sed 's/^/bench:   /' >&2
}

# Waits until a PC listens on a TCP port; false after about ten seconds.
wait_listening() {
  local pc=$1 port=$2 _
  for _ in $(seq 200); do
    in_pc "$pc" ss -ltn 2>/dev/null | grep -q ":$port " && return 0
    sleep 0.05
  done
  return 1
}

# write_settings [ARCH]
write_settings() {
  cat >"$WORK/$(pc SCANHOST "${1:-}")/app/Orvella.ini" <<'EOF'
[ShareScanner]
Share=1
Password=
[SSModel]
ScannerCount=1
Model0=421
EOF
  set_desk_window "$SCAN_UDP_MS" "${1:-}"
  cat >"$WORK/$(pc LOCALPC "${1:-}")/app/Orvella.ini" <<'EOF'
[Common]
IsDefaultLocal=1
EOF
}

# set_desk_window WINDOW [ARCH]: DESK1 scans with SCANHOST's scanner;
# discovery collects for WINDOW ms.
set_desk_window() {
  cat >"$WORK/$(pc DESK1 "${2:-}")/app/Orvella.ini" <<EOF
[Common]
DefaultHostName=SCANHOST
IsDefaultLocal=0
[ShareScanner]
RemotePassword=
[TimeOut]
UDP=$1
EOF
}

# SANE: SCANHOST's saned serves only the test backend to the LAN; DESK1's
# net backend knows only SCANHOST. Private configuration folders.
write_sane_settings() {
  local server=$WORK/SCANHOST/sane desk=$WORK/DESK1/sane
  mkdir -p "$server" "$desk"
  echo test >"$server/dll.conf"
  echo "$LAN_SUBNET.0/24" >"$server/saned.conf"
  echo net >"$desk/dll.conf"
  printf 'connect_timeout = 10\n%s\n' "$SERVER_IP" >"$desk/net.conf"
}

# This system's SANE backend on DESK1: SANE's dll backend loads
# libsane-talvik.so.1 from LD_LIBRARY_PATH; it asks SCANHOST's Hallbeck
# directly (no broadcast), as a configured server.
write_talvik_settings() {
  local desk=$WORK/DESK1/sane-talvik
  mkdir -p "$desk"
  echo talvik >"$desk/dll.conf"
  printf 'discovery = off\nserver = %s\n' "$SERVER_IP" >"$desk/talvik.conf"
}

# The test backend's picture: A4 (215.9 x 296.9 mm; the backend truncates
# pixel counts, hence the hundredths added) in colour, 8 bits, at DPI.
# write_sane_test_conf DPI [PC]: in PC's SANE folder (SCANHOST's by default).
write_sane_test_conf() {
  cat >"$WORK/${2:-SCANHOST}/sane/test.conf" <<EOF
number_of_devices 1
mode Color
depth 8
resolution_min 1.0
resolution_max 1200.0
resolution_quant 1.0
resolution $1.0
test-picture "Color pattern"
geometry_min 0.0
geometry_max 400.0
geometry_quant 0.0
tl_x 0.0
tl_y 0.0
br_x 215.91
br_y 296.94
EOF
}

# add_pcs [ARCH]: the three PCs of the system of width ARCH, each with its
# folder $WORK/PC; a width other than native gets a LAN segment of its own.
add_pcs() {
  local arch=${1:-native} segment=""
  [ "$arch" = native ] || segment=$arch
  lan_add_pc SCANHOST "$WORK/$(pc SCANHOST "$arch")" 1 "$segment"
  lan_add_pc DESK1 "$WORK/$(pc DESK1 "$arch")" 2 "$segment"
  lan_add_pc LOCALPC "$WORK/$(pc LOCALPC "$arch")" "" "$segment"
  mkdir -p "$WORK/out" "$WORK/rec"
}

# install_app [ARCH]: the application folder of width ARCH, with its settings, on its PCs.
install_app() {
  local arch=${1:-native} role dir
  for role in SCANHOST DESK1 LOCALPC; do
    dir=$WORK/$(pc "$role" "$arch")/app
    cp -a "$(app_of "$arch")" "$dir"
    rm -f "$dir/"{Orvella,Control,Vmsg}.ini
    rm -rf "$dir/My Images/"*
  done
  # Only SCANHOST has a sharing server: the client library must not start one.
  rm -f "$WORK/$(pc DESK1 "$arch")/app/Hallbeck" "$WORK/$(pc LOCALPC "$arch")/app/Hallbeck"
  write_settings "$arch"
}

# BRIDGEPC (no network) has a scanner that SANE drives, the test backend,
# and scans it twice: through the SANE bridge copied over Brovik32.so in
# local mode, and with scanimage reading the device directly.
setup_bridge_pc() {
  local dir=$WORK/BRIDGEPC/app
  lan_add_pc BRIDGEPC "$WORK/BRIDGEPC"
  cp -a "$APP" "$dir"
  rm -rf "$dir/"{Orvella,Control,Vmsg}.ini "$dir/Hallbeck" "$dir/My Images/"*
  cp "$APP/scanners/Brovik32-sane.so" "$dir/scanners/Brovik32.so"
  printf '[Device]\nName=test:0\nLockFolder=%s\n[Options]\ntest-picture=Color pattern\n' "$WORK/BRIDGEPC" \
    >"$dir/scanners/SaneScanner.ini"
  if [ -n "${DEVICE_DELAY:-}" ]; then
    printf 'read-delay=yes\nread-delay-duration=%s\n' "$DEVICE_DELAY" >>"$dir/scanners/SaneScanner.ini"
  fi
  printf '[Common]\nIsDefaultLocal=1\n' >"$dir/Orvella.ini"
  mkdir -p "$WORK/BRIDGEPC/sane"
  echo test >"$WORK/BRIDGEPC/sane/dll.conf"
}

# The native system, and SANE beside it.
setup_pcs() {
  add_pcs native
  install_app native
  write_sane_settings
}

# runs_exe /proc/PID EXE: whether the process runs the executable EXE. Under
# user-mode emulation the process's executable is the emulator, and EXE is the
# first or second word of its command line.
runs_exe() {
  [ "$(readlink "$1/exe" 2>/dev/null)" = "$2" ] && return 0
  local words=()
  mapfile -d '' -n 2 words 2>/dev/null <"$1/cmdline" || return 1
  [ "${words[0]:-}" = "$2" ] || [ "${words[1]:-}" = "$2" ]
}

# pid_in_pc PC EXE: the process of PC running the executable EXE.
pid_in_pc() {
  local p ns
  ns=$(readlink "/proc/${LAN_INNER[$1]}/ns/pid")
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$ns" ] && runs_exe "$p" "$2" && { echo "${p#/proc/}"; return 0; }
  done
  return 1
}

# finish_server JOB PC EXE: waits for a server that ends after its one client
# (the job that started it in PC), at most ten seconds; then ends it (saned
# has been seen to stay after a complete scan once in a few dozen runs).
finish_server() {
  local job=$1 pc=$2 exe=$3 pid _
  for _ in $(seq 100); do
    kill -0 "$job" 2>/dev/null || { wait "$job" || true; return 0; }
    sleep 0.1
  done
  pid=$(pid_in_pc "$pc" "$exe") && kill "$pid" 2>/dev/null
  wait "$job" || true
  NOTES+=("$exe on $pc did not end after its client; ended after 10 s")
}

# end_server JOB PC EXE...: ends a server whose client failed (the first of
# the executables that runs in PC).
end_server() {
  local job=$1 pc=$2 exe pid
  shift 2
  for exe in "$@"; do
    pid=$(pid_in_pc "$pc" "$exe") && { kill "$pid" 2>/dev/null; break; }
  done
  wait "$job" 2>/dev/null || true
}

pid_of_exe() {
  local p
  for p in /proc/[0-9]*; do
    runs_exe "$p" "$1" && { echo "${p#/proc/}"; return 0; }
  done
  return 1
}

# start_hallbeck [ARCH]: the sharing server of width ARCH on its SCANHOST
# (HALLBECK_PID is the native one's).
start_hallbeck() {
  local arch=${1:-native} host log exe
  host=$(pc SCANHOST "$arch")
  log=hallbeck$(arch_suffix "$arch").log
  exe=$WORK/$host/app/Hallbeck
  in_pc "$host" "$exe" >"$OUT/$log" 2>&1 &
  wait_listening "$host" 300 || { echo "bench: Hallbeck on $host does not listen; see $log" >&2; exit 1; }
  HALLBECK_PIDS[$arch]=$(pid_of_exe "$exe") ||
    { echo "bench: Hallbeck on $host listens, but its process was not found" >&2; exit 1; }
  HALLBECK_START_KBS[$arch]=$(status_kb "${HALLBECK_PIDS[$arch]}" VmRSS)
  # shellcheck disable=SC2034  # bench/profile.sh samples the native server
  [ "$arch" != native ] || HALLBECK_PID=${HALLBECK_PIDS[native]}
}

# status_kb PID KEY: a figure of /proc/PID/status in KiB (VmRSS, VmHWM).
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# server_cpu_ns PID: CPU time of the server so far, every thread, in nanoseconds.
server_cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f", s }'; }

# The scan client's summary: "... 26828550 bytes in 0.26 s (102.38 MB/s) -> ...".
# The rate has more digits than the seconds, so the time comes from whichever
# of the two is the more precise.
scan_seconds() {
  local summary
  summary=$(grep -E '^scan: .* -> ' "$1" | tail -n 1)
  sed -nE 's/.*, ([0-9]+) bytes.* in ([0-9.]+) s \(([0-9.]+) MB\/s\).*/\1 \2 \3/p' <<<"$summary" |
    awk '{ b = $1; s = $2; r = $3
           if (r > 0 && r > s) printf "%d %.6f\n", b, b / (r * 1e6); else printf "%d %.6f\n", b, s }'
}

scan_args() {
  local dpi=$1 kind=$2 lines=$3
  SCAN_ARGS=(--resolution "$dpi" --mode color --depth 8 --area "$AREA")
  case $kind in
    file | local-file) SCAN_ARGS+=(--file -o "$WORK/out/image.jpg") ;;
    *) if [ "$OUTPUT" = null ]; then SCAN_ARGS+=(-o /dev/null); else SCAN_ARGS+=(-o "$WORK/out/image.pnm"); fi ;;
  esac
  [[ $lines =~ ^[0-9]+$ ]] && SCAN_ARGS+=(--lines "$lines")
  return 0
}

run_tcp() {
  local dpi=$1 run=$2 name=$3 read_size=$4 bytes srv=$WORK/rec/tcp-server cli=$WORK/rec/tcp-client
  bytes=$(image_bytes "$dpi")
  rm -f "$srv" "$cli"
  local mark
  mark=$(machine_mark)
  in_pc SCANHOST "$TOOLS/bench-measure" "$srv" -- "$TOOLS/bench-tcp" serve $TCP_PORT "$bytes" &
  local server=$!
  # Listening first, so that the fetch's timed connect never waits for a retry.
  if ! wait_listening SCANHOST $TCP_PORT; then
    end_server "$server" SCANHOST "$TOOLS/bench-tcp"
    failed "$name $dpi dpi run $run: no listener"
    return 0
  fi
  if ! in_pc DESK1 "$TOOLS/bench-measure" "$cli" -- "$TOOLS/bench-tcp" fetch "$SERVER_IP" $TCP_PORT \
    --read-size "$read_size" >"$WORK/fetch.out"; then
    end_server "$server" SCANHOST "$TOOLS/bench-tcp"
    failed "$name $dpi dpi run $run"
    return 0
  fi
  finish_server "$server" SCANHOST "$TOOLS/bench-tcp"
  local got seconds
  got=$(field "$WORK/fetch.out" bytes)
  seconds=$(field "$WORK/fetch.out" seconds)
  [ "$got" = "$bytes" ] || { failed "$name $dpi dpi run $run: $got of $bytes bytes"; return 0; }
  local load
  load=$(other_load "$mark" "$(awk -v a="$(cpu_of "$srv")" -v b="$(cpu_of "$cli")" 'BEGIN { print a + b }')")
  csv_row "$name" "$dpi" - "$run" "$bytes" "$bytes" "$seconds" "$(field "$cli" wall_s)" \
    "$(cpu_of "$srv")" "$(cpu_of "$cli")" "" "$(field "$srv" maxrss_kb)" "$(field "$cli" maxrss_kb)" "$load" \
    "$(arch_name native)"
}

# run_remote DPI RUN KIND LINES [ARCH]
run_remote() {
  local dpi=$1 run=$2 kind=$3 lines=$4 arch=${5:-native} rec=$WORK/rec/scan desk server
  desk=$(pc DESK1 "$arch")
  server=${HALLBECK_PIDS[$arch]}
  scan_args "$dpi" "$kind" "$lines"
  rm -f "$rec"
  echo 5 >"/proc/$server/clear_refs"  # peak RSS := current RSS
  local rss cpu0 cpu1 peak mark
  rss=$(status_kb "$server" VmRSS)
  mark=$(machine_mark)
  cpu0=$(server_cpu_ns "$server")
  if ! in_pc "$desk" "$TOOLS/bench-measure" "$rec" -- "$WORK/$desk/app/Scan/scan" "${SCAN_ARGS[@]}" \
    2>"$WORK/scan.err"; then
    failed "$kind $dpi dpi lines $lines run $run$(arch_suffix "$arch" " ")" "$WORK/scan.err"
    return 0
  fi
  cpu1=$(server_cpu_ns "$server")
  peak=$(status_kb "$server" VmHWM)
  local wire seconds server_cpu
  read -r wire seconds < <(scan_seconds "$WORK/scan.err")
  server_cpu=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
  local load
  load=$(other_load "$mark" "$(awk -v a="$server_cpu" -v b="$(cpu_of "$rec")" 'BEGIN { print a + b }')")
  csv_row "$kind" "$dpi" "$lines" "$run" "$(image_bytes "$dpi")" "$wire" "$seconds" "$(field "$rec" wall_s)" \
    "$server_cpu" "$(cpu_of "$rec")" "$rss" "$peak" "$(field "$rec" maxrss_kb)" "$load" "$(arch_name "$arch")"
  rm -f "$WORK/out/"*
}

# run_local DPI RUN KIND [ARCH]
run_local() {
  local dpi=$1 run=$2 kind=$3 arch=${4:-native} rec=$WORK/rec/local lines=default local_pc
  local_pc=$(pc LOCALPC "$arch")
  [ "$kind" = local-file ] && lines=-
  scan_args "$dpi" "$kind" "$lines"
  rm -f "$rec"
  local mark
  mark=$(machine_mark)
  if ! in_pc "$local_pc" "$TOOLS/bench-measure" "$rec" -- "$WORK/$local_pc/app/Scan/scan" "${SCAN_ARGS[@]}" \
    2>"$WORK/scan.err"; then
    failed "$kind $dpi dpi run $run$(arch_suffix "$arch" " ")" "$WORK/scan.err"
    return 0
  fi
  local wire seconds
  read -r wire seconds < <(scan_seconds "$WORK/scan.err")
  csv_row "$kind" "$dpi" "$lines" "$run" "$(image_bytes "$dpi")" "$wire" "$seconds" "$(field "$rec" wall_s)" \
    "" "$(cpu_of "$rec")" "" "" "$(field "$rec" maxrss_kb)" "$(other_load "$mark" "$(cpu_of "$rec")")" \
    "$(arch_name "$arch")"
  rm -f "$WORK/out/"*
}

# saned runs as inetd would start it, one process for the one connection, so
# that its whole cost (backend included) is measured; scanimage's image goes
# where the scan client's does (/dev/null, or a memory-backed file).
run_sane() {
  local dpi=$1 run=$2 srv=$WORK/rec/saned cli=$WORK/rec/scanimage bytes
  bytes=$(image_bytes "$dpi")
  write_sane_test_conf "$dpi"
  rm -f "$srv" "$cli"
  local mark
  mark=$(machine_mark)
  in_pc SCANHOST env SANE_CONFIG_DIR="$WORK/SCANHOST/sane" "$TOOLS/bench-measure" "$srv" -- \
    "$TOOLS/bench-accept-exec" $SANE_PORT -- saned 2>"$WORK/saned.err" &
  local server=$!
  local saned
  saned=$(readlink -f "$(command -v saned)")
  if ! wait_listening SCANHOST $SANE_PORT; then
    end_server "$server" SCANHOST "$TOOLS/bench-accept-exec"
    failed "sane $dpi dpi run $run: saned did not listen" "$WORK/saned.err"
    return 0
  fi
  local image=$WORK/out/sane.pnm
  [ "$OUTPUT" = null ] && image=/dev/null
  if ! in_pc DESK1 env SANE_CONFIG_DIR="$WORK/DESK1/sane" "$TOOLS/bench-measure" "$cli" -- \
    scanimage -d "net:$SERVER_IP:test:0" --format=pnm >"$image" 2>"$WORK/scanimage.err"; then
    end_server "$server" SCANHOST "$saned" "$TOOLS/bench-accept-exec"
    failed "sane $dpi dpi run $run" "$WORK/scanimage.err"
    return 0
  fi
  finish_server "$server" SCANHOST "$saned"
  # The image, after its PNM header (magic, comment, size, maximum value).
  local got=$bytes
  # Discarded, the image is vouched for by scanimage's exit status alone.
  [ "$OUTPUT" = null ] || got=$(($(stat -c %s "$image") - $(head -n 4 "$image" | wc -c)))
  rm -f "$WORK/out/"*
  [ "$got" = "$bytes" ] || { failed "sane $dpi dpi run $run: $got of $bytes bytes"; return 0; }
  local load
  load=$(other_load "$mark" "$(awk -v a="$(cpu_of "$srv")" -v b="$(cpu_of "$cli")" 'BEGIN { print a + b }')")
  csv_row sane "$dpi" - "$run" "$bytes" "$bytes" "$(field "$cli" wall_s)" "$(field "$cli" wall_s)" \
    "$(cpu_of "$srv")" "$(cpu_of "$cli")" "" "$(field "$srv" maxrss_kb)" "$(field "$cli" maxrss_kb)" "$load" \
    "$(arch_name native)"
}

# run_bridge DPI RUN KIND: KIND bridge scans through the SANE bridge, KIND
# scanimage reads the device directly, both on BRIDGEPC with the same
# settings and the image where line scans put theirs. Both are timed as whole
# processes: each opens SANE and the device inside its run.
run_bridge() {
  local dpi=$1 run=$2 kind=$3 rec=$WORK/rec/bridge image bytes
  write_sane_test_conf "$dpi" BRIDGEPC
  rm -f "$rec"
  image=$WORK/out/bridge.pnm
  [ "$OUTPUT" = null ] && image=/dev/null
  local mark
  mark=$(machine_mark)
  if [ "$kind" = bridge ]; then
    scan_args "$dpi" local default
    in_pc BRIDGEPC env SANE_CONFIG_DIR="$WORK/BRIDGEPC/sane" "$TOOLS/bench-measure" "$rec" -- \
      "$WORK/BRIDGEPC/app/Scan/scan" "${SCAN_ARGS[@]}" 2>"$WORK/scan.err"
  else
    in_pc BRIDGEPC env SANE_CONFIG_DIR="$WORK/BRIDGEPC/sane" "$TOOLS/bench-measure" "$rec" -- \
      scanimage -d test:0 --format=pnm --mode Color --depth 8 --resolution "$dpi" -l 0 -t 0 -x 215.9 \
      -y 296.926 ${DEVICE_DELAY:+--read-delay=yes --read-delay-duration=$DEVICE_DELAY} >"$image" 2>"$WORK/scan.err"
  fi || {
    failed "$kind $dpi dpi run $run" "$WORK/scan.err"
    return 0
  }
  bytes=$(image_bytes "$dpi")
  [ "$kind" = bridge ] && read -r bytes _ < <(scan_seconds "$WORK/scan.err")
  csv_row "$kind" "$dpi" - "$run" "$bytes" "$bytes" "$(field "$rec" wall_s)" "$(field "$rec" wall_s)" \
    "" "$(cpu_of "$rec")" "" "" "$(field "$rec" maxrss_kb)" "$(other_load "$mark" "$(cpu_of "$rec")")" \
    "$(arch_name native)"
  rm -f "$WORK/out/"*
}

# scanimage through libsane-talvik against the native Hallbeck, its whole run
# timed as for SANE's net backend (open, login and start included); the
# backend's default area is the whole A4 glass.
run_sane_talvik() {
  local dpi=$1 run=$2 cli=$WORK/rec/scanimage-talvik server=${HALLBECK_PIDS[native]} bytes
  bytes=$(image_bytes "$dpi")
  rm -f "$cli"
  echo 5 >"/proc/$server/clear_refs"  # peak RSS := current RSS
  local rss cpu0 cpu1 peak mark
  rss=$(status_kb "$server" VmRSS)
  mark=$(machine_mark)
  cpu0=$(server_cpu_ns "$server")
  local image=$WORK/out/sane-talvik.pnm
  [ "$OUTPUT" = null ] && image=/dev/null
  if ! in_pc DESK1 env SANE_CONFIG_DIR="$WORK/DESK1/sane-talvik" LD_LIBRARY_PATH="$SANE_BACKEND_DIR" \
    "$TOOLS/bench-measure" "$cli" -- scanimage -d talvik:SCANHOST --mode Color --depth 8 --resolution "$dpi" \
    --format=pnm >"$image" 2>"$WORK/scanimage.err"; then
    failed "sane-talvik $dpi dpi run $run" "$WORK/scanimage.err"
    return 0
  fi
  cpu1=$(server_cpu_ns "$server")
  peak=$(status_kb "$server" VmHWM)
  local got=$bytes
  [ "$OUTPUT" = null ] || got=$(($(stat -c %s "$image") - $(head -n 4 "$image" | wc -c)))
  rm -f "$WORK/out/"*
  [ "$got" = "$bytes" ] || { failed "sane-talvik $dpi dpi run $run: $got of $bytes bytes"; return 0; }
  local server_cpu load
  server_cpu=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
  load=$(other_load "$mark" "$(awk -v a="$server_cpu" -v b="$(cpu_of "$cli")" 'BEGIN { print a + b }')")
  csv_row sane-talvik "$dpi" - "$run" "$bytes" "$bytes" "$(field "$cli" wall_s)" "$(field "$cli" wall_s)" \
    "$server_cpu" "$(cpu_of "$cli")" "$rss" "$peak" "$(field "$cli" maxrss_kb)" "$load" "$(arch_name native)"
}

# run_roundtrip COUNT [ARCH]: round trips of a client of width ARCH with the
# server of its width, added to roundtrip.txt with arch= on every line.
run_roundtrip() {
  local arch=${2:-native} answer
  if answer=$(in_pc "$(pc DESK1 "$arch")" "$(tools_of "$arch")/bench-roundtrip" "$SERVER_IP" 300 --count "$1" \
    2>"$WORK/roundtrip.err"); then
    awk -v arch="$(arch_name "$arch")" '{ print $0 " arch=" arch }' <<<"$answer" >>"$OUT/roundtrip.txt"
  else
    failed "round trips$(arch_suffix "$arch" " ")" "$WORK/roundtrip.err"
  fi
}

# run_discovery WINDOW COUNT [ARCH]: Refresh through DESK1's client library of width ARCH.
run_discovery() {
  local window=$1 count=$2 arch=${3:-native} line desk
  desk=$(pc DESK1 "$arch")
  set_desk_window "$window" "$arch"
  if line=$(in_pc "$desk" "$(tools_of "$arch")/bench-discovery" "$WORK/$desk/app/scanners/TBrovik32.so" \
    --count "$count" 2>"$WORK/discovery.err"); then
    echo "$line" | awk -v w="$window" -v arch="$(arch_name "$arch")" '{
      for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
      print w "," v["count"] "," v["servers"] "," v["median_ms"] "," v["min_ms"] "," v["max_ms"] "," arch }' \
      >>"$OUT/discovery.csv"
  else
    failed "discovery with a $window ms window$(arch_suffix "$arch" " ")" "$WORK/discovery.err"
  fi
  set_desk_window "$SCAN_UDP_MS" "$arch"
}

# ---- waiting: how soon a scan starts, and a LAN of many servers ----

# run_start RUN: a small scan (one inch square at 300 dpi) on DESK1 with the
# discovery window left at the library's default (5000 ms), timed as the
# user waits for it: the whole process.
run_start() {
  local run=$1 rec=$WORK/rec/start
  printf '[Common]\nDefaultHostName=SCANHOST\nIsDefaultLocal=0\n[ShareScanner]\nRemotePassword=\n' \
    >"$WORK/DESK1/app/Orvella.ini"
  rm -f "$rec"
  if in_pc DESK1 "$TOOLS/bench-measure" "$rec" -- "$WORK/DESK1/app/Scan/scan" --resolution 300 --mode color \
    --depth 8 --area 0,0,1000,1000 -o /dev/null 2>"$WORK/scan.err"; then
    echo "$run,$(field "$rec" wall_s)" >>"$OUT/start.csv"
  else
    failed "scan start run $run" "$WORK/scan.err"
  fi
  set_desk_window "$SCAN_UDP_MS"
}

# run_stall: a client stops reading in the middle of a large scan (its image
# goes into a pipe that nobody reads), and the QueryUsage round trips of
# another connection are timed meanwhile. (The stalled client asks for no
# more lines, so once its last block is in the socket buffers the server
# holds nothing for it: the connection waits as an idle one does.)
run_stall() {
  local fifo=$WORK/DESK1/stall.fifo holder scan answer
  rm -f "$fifo"
  mkfifo "$fifo"
  in_pc DESK1 sh -c 'exec 3<"$1"; exec sleep 60' sh "$fifo" &
  holder=$!
  in_pc DESK1 "$WORK/DESK1/app/Scan/scan" --resolution 1200 --mode color --depth 8 --area "$AREA" --quiet \
    -o "$fifo" 2>"$WORK/stall.err" &
  scan=$!
  sleep 1  # the scan runs into the full pipe and stops reading
  if answer=$(in_pc DESK1 "$TOOLS/bench-roundtrip" "$SERVER_IP" 300 --count 200 2>"$WORK/roundtrip.err"); then
    grep '^request=QueryUsage ' <<<"$answer" >>"$OUT/stall.txt" || true
  else
    failed "round trips beside a stalled client" "$WORK/roundtrip.err"
  fi
  kill "$holder" "$scan" 2>/dev/null || true
  wait "$holder" "$scan" 2>/dev/null || true
  rm -f "$fifo"
}

# add_many_servers COUNT: SHARE1 ... SHARE<COUNT> beside SCANHOST, each
# sharing its virtual scanner with a Hallbeck of its own (on SCANHOST's core).
MANY_PCS=()
add_many_servers() {
  local i name dir
  for i in $(seq "$1"); do
    name=SHARE$i
    LAN_CPU[$name]=${LAN_CPU[SCANHOST]:-}
    lan_add_pc "$name" "$WORK/$name" $((10 + i))
    dir=$WORK/$name/app
    cp -a "$APP" "$dir"
    rm -f "$dir/"{Control,Vmsg}.ini
    cp "$WORK/SCANHOST/app/Orvella.ini" "$dir/Orvella.ini"
    in_pc "$name" "$dir/Hallbeck" >"$WORK/$name/hallbeck.log" 2>&1 &
    MANY_PCS+=("$name")
  done
  for name in "${MANY_PCS[@]}"; do
    wait_listening "$name" 300 || failed "Hallbeck on $name does not listen" "$WORK/$name/hallbeck.log"
  done
}

# block_connections PC: the PC's answers to connection attempts on port 300
# go to a queue that holds none, as behind a firewall that lets discovery
# through: a client's connect waits its whole time-out.
block_connections() {
  in_pc "$1" tc qdisc add dev eth0 root handle 1: htb default 10 &&
    in_pc "$1" tc class add dev eth0 parent 1: classid 1:10 htb rate 10gbit &&
    in_pc "$1" tc class add dev eth0 parent 1: classid 1:30 htb rate 10gbit &&
    in_pc "$1" tc qdisc add dev eth0 parent 1:30 handle 30: pfifo limit 0 &&
    in_pc "$1" tc filter add dev eth0 parent 1: protocol ip u32 match ip protocol 6 0xff \
      match ip sport 300 0xffff flowid 1:30
} 2>/dev/null

# run_many WINDOW BLOCKED: Refresh on DESK1 (three times) with every server
# on the LAN, BLOCKED of them dropping connection attempts.
run_many() {
  local window=$1 blocked=$2 line
  set_desk_window "$window"
  if line=$(in_pc DESK1 "$TOOLS/bench-discovery" "$WORK/DESK1/app/scanners/TBrovik32.so" --count 3 \
    2>"$WORK/discovery.err"); then
    echo "$line" | awk -v w="$window" -v n="$((${#MANY_PCS[@]} + 1))" -v b="$blocked" '{
      for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
      print n "," b "," w "," v["count"] "," v["servers"] "," v["median_ms"] "," v["min_ms"] "," v["max_ms"] }' \
      >>"$OUT/many.csv"
  else
    failed "Refresh with many servers ($blocked blocked)" "$WORK/discovery.err"
  fi
  set_desk_window "$SCAN_UDP_MS"
}

# arch_cell(NAME) for the small tables' awk: native (x86_64), i386, or i386, emulated.
ARCH_CELL='function arch_cell(a) {
  if (a == "" || a == "native") return "native (" machine ")"
  sub(/-emulated$/, ", emulated", a)
  return a
}
'

write_report() {
  local commit cpu
  commit=$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null || echo unknown)
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  echo "# Benchmark results"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit (plus working tree), Release build;"
  local arch
  for arch in ${ARCHS:-native}; do
    if [ "$arch" = native ]; then
      echo "native programs ($(uname -m)) from ${BUILD_DIR:-build-release}/;"
    elif [ "$(arch_name "$arch")" = "$arch-emulated" ]; then
      echo "$arch programs from ${ARCH_BUILD_DIR[$arch]:-?}/, run by a user-mode emulator (qemu-$arch-static):" \
        "their rows, marked ($arch, emulated), measure the emulator too;"
    else
      echo "$arch programs from ${ARCH_BUILD_DIR[$arch]:-?}/, run natively by the kernel; their rows are marked ($arch);"
    fi
  done
  echo "$(nproc) cores ($cpu), load average $LOAD_BEFORE before, $LOAD_AFTER after;"
  echo "$RUNS runs per case, interleaved; resolutions $DPIS; lines per read: $LINES;"
  echo "link: ${LAN_RATE:-unlimited (veth pair and bridge, no rate limit)};"
  [ -z "${DEVICE_DELAY:-}" ] ||
    echo "BRIDGEPC's test device paced: its reader waits $DEVICE_DELAY µs after every buffer (read-delay);"
  if [ "$OUTPUT" = null ]; then
    echo "images of line scans and SANE discarded (/dev/null), JPEG files written to memory;"
  else
    echo "images written to memory-backed files (/dev/shm);"
  fi
  if [ "${CORES:-any}" = split ]; then
    echo "each PC on a core of its own (SCANHOST core 0, DESK1 and LOCALPC core 1)."
  else
    echo "PCs placed on the cores by the scheduler."
  fi
  for arch in ${ARCHS:-native}; do
    [ -n "${HALLBECK_START_KBS[$arch]:-}" ] || continue
    echo "Hallbeck's resident memory after start$(arch_suffix "$arch" ", "): $((HALLBECK_START_KBS[$arch] / 1024)) MiB."
  done
  echo
  awk -F, -f "$BENCH/report.awk" "$CSV"
  echo
  echo "## Small requests (one TCP connection, DESK1 to SCANHOST)"
  echo
  echo "| Request | Arch | Round trips | Median µs | 10 % µs | 90 % µs | Max µs |"
  echo "|---|---|---|---|---|---|---|"
  awk -v machine="$(uname -m)" "$ARCH_CELL"'{
         split("", v); for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
         printf "| %s | %s | %s | %s | %s | %s | %s |\n", v["request"], arch_cell(v["arch"]), v["count"],
                v["median_us"], v["p10_us"], v["p90_us"], v["max_us"] }' "$OUT/roundtrip.txt"
  echo
  echo "## Discovery: Refresh finding one server, against its collection window"
  echo
  echo "| Window ms | Arch | Refreshes | Servers found | Median ms | Min ms | Max ms | Beyond the window ms | Median / window |"
  echo "|---|---|---|---|---|---|---|---|---|"
  awk -F, -v machine="$(uname -m)" "$ARCH_CELL"'NR > 1 {
      printf "| %s | %s | %s | %s | %s | %s | %s | %.1f | %.3f |\n", $1, arch_cell($7), $2, $3, $4, $5, $6,
        $4 - $1, $4 / $1 }' "$OUT/discovery.csv"
  if [ -s "$OUT/start.csv" ] || [ -s "$OUT/many.csv" ] || [ -s "$OUT/stall.txt" ]; then
    echo
    echo "## Waiting: the start of a scan, and a LAN of many servers"
    echo
    echo "| Measure | Runs | Median | Min-max | Target | Met |"
    echo "|---|---|---|---|---|---|"
    [ ! -s "$OUT/start.csv" ] || sort -t, -k2 -g "$OUT/start.csv" | awk -F, '{ t[NR] = $2 } END {
        m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
        printf "| small scan on DESK1, discovery window at its default 5000 ms (whole process) | %d | %.3f s | %.3f-%.3f s | under 1 s | %s |\n",
          NR, m, t[1], t[NR], (m < 1 ? "yes" : "no") }'
    [ ! -s "$OUT/stall.txt" ] || awk '{
        for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] } }
      END {
        printf "| QueryUsage round trip while another client stalls mid-scan (median, max) | %d | %.2f ms | max %.2f ms | under 50 ms, worst under 200 ms | %s |\n",
          v["count"], v["median_us"] / 1000, v["max_us"] / 1000, (v["median_us"] < 50000 && v["max_us"] < 200000 ? "yes" : "no") }' "$OUT/stall.txt"
    [ ! -s "$OUT/many.csv" ] || awk -F, '{
        limit = $3 + 300 + ($2 > 0 ? 10000 : 0)
        printf "| Refresh, %d servers%s, %d ms window: %d of %d listed | %d | %.1f ms | %.1f-%.1f ms | within %d ms%s | %s |\n",
          $1, ($2 > 0 ? ", " $2 " dropping connections" : ""), $3, $5, $1 - $2, $4, $6, $7, $8, limit,
          ($2 > 0 ? " (window + connect time-out + 300)" : " (window + 300)"),
          ($8 <= limit && $5 == $1 - $2 ? "yes" : "no") }' "$OUT/many.csv"
  fi
  if [ ${#NOTES[@]} -gt 0 ]; then
    echo
    echo "## Notes"
    echo
    printf -- '- %s\n' "${NOTES[@]}"
  fi
  if [ ${#FAILURES[@]} -gt 0 ]; then
    echo
    echo "## Failed runs (left out above)"
    echo
    printf -- '- %s\n' "${FAILURES[@]}"
  fi
}
