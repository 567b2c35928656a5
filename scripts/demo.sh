#!/usr/bin/env bash
# A real remote scan on a simulated LAN of two PCs, on this machine only.
#
#   scripts/demo.sh        (as root, from anywhere)
#   BUILD_DIR=build-x scripts/demo.sh    another build folder (default build)
#
# Sets up the packages, builds when needed, then, inside a private network
# namespace of its own (nothing can leave the machine), builds two PCs out of
# network, UTS, PID and mount namespaces joined by a bridge (bench/lan.sh):
#   SCANHOST  10.77.0.1  its own copy of build/app, Hallbeck sharing the virtual scanner
#   DESK1     10.77.0.2  its own copy of build/app, SCANHOST as its default scanner
# and runs DESK1's Scan/scan: discovery by broadcast, login, an A4 page in
# colour at 300 dpi line by line, written to demo-out/scan.png. Everything is
# torn down on exit; the program logs stay in demo-out/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$(pwd)
OUT=$REPO/demo-out
BUILD_DIR=${BUILD_DIR:-build}
APP=$REPO/$BUILD_DIR/app
export BUILD_DIR

if [ "${TALVIK_DEMO_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "demo.sh: run as root: the demo builds network namespaces" >&2
    exit 1
  fi
  scripts/setup.sh
  scripts/native-build-dir.sh "$BUILD_DIR"
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -Wno-dev >/dev/null
  fi
  echo "demo: building ($BUILD_DIR/)" >&2
  # Only what the demo runs; scripts/test.sh builds the rest.
  if ! cmake --build "$BUILD_DIR" --target Hallbeck Dunmere scan TBrovik32 Brovik32 Heliot32 >"$BUILD_DIR/demo-build.log" 2>&1; then
    tail -n 30 "$BUILD_DIR/demo-build.log" >&2
    echo "demo: the build failed (full log: $BUILD_DIR/demo-build.log)" >&2
    exit 1
  fi
  for f in Hallbeck Scan/scan scanners/TBrovik32.so scanners/Brovik32.so scanners/Heliot32.so; do
    [ -e "$APP/$f" ] || { echo "demo: $BUILD_DIR/app/$f is missing" >&2; exit 1; }
  done
  # The rest runs in a fresh network namespace: the LAN's bridge lives there
  # and vanishes with it; the machine's own interfaces are out of reach.
  TALVIK_DEMO_INSIDE=1 exec unshare --net -- "$0"
fi

# ---- inside the demo's own network namespace ----------------------------

PCS=$OUT/pcs
LOGS=$OUT/logs
SUBNET=10.77.0
# The LAN's PCs, in_pc and lan_down (shared with the benchmark).
LAN_SUBNET=$SUBNET
source "$REPO/bench/lan.sh"

teardown() {
  # Ending a PC's first process ends every process of the PC (Hallbeck,
  # Dunmere, scan).
  lan_down
  rm -rf "$PCS"
}
trap teardown EXIT
trap 'exit 130' INT TERM

# add_pc NAME HOST_NUMBER: a PC with its own application folder and address.
add_pc() {
  local name=$1 number=$2 dir=$PCS/$1
  mkdir -p "$dir"
  cp -a "$APP" "$dir/app"
  # A fresh PC: no settings or state from earlier runs of the build's folder.
  rm -f "$dir/app/Orvella.ini" "$dir/app/Control.ini" "$dir/app/Vmsg.ini"
  rm -rf "$dir/app/My Images"/*
  lan_add_pc "$name" "$dir" "$number"
}

rm -rf "$PCS" "$LOGS" "$OUT/scan.png"
mkdir -p "$PCS" "$LOGS"

echo "demo: building the LAN: SCANHOST $SUBNET.1, DESK1 $SUBNET.2" >&2
lan_up
add_pc SCANHOST 1
add_pc DESK1 2

# SCANHOST shares its scanner (no password); the virtual scanner's model is
# the one supported model.
cat >"$PCS/SCANHOST/app/Orvella.ini" <<'EOF'
[ShareScanner]
Share=1
Password=
[SSModel]
ScannerCount=1
Model0=421
EOF

# DESK1 scans with SCANHOST's scanner, with the default settings otherwise:
# the search for it ends as soon as SCANHOST answers (the 5000 ms discovery
# window is only the upper bound).
cat >"$PCS/DESK1/app/Orvella.ini" <<'EOF'
[Common]
DefaultHostName=SCANHOST
IsDefaultLocal=0
[ShareScanner]
RemotePassword=
EOF
# DESK1 has no scanner of its own, so no sharing server for the library to start.
rm -f "$PCS/DESK1/app/Hallbeck"

echo "demo: starting Hallbeck on SCANHOST" >&2
in_pc SCANHOST "$PCS/SCANHOST/app/Hallbeck" >"$LOGS/SCANHOST-Hallbeck.log" 2>&1 &
disown  # it ends with SCANHOST at teardown; no job report
if ! lan_wait_serving SCANHOST; then
  echo "demo: Hallbeck did not start serving; its log:" >&2
  cat "$LOGS/SCANHOST-Hallbeck.log" >&2
  exit 1
fi

echo "demo: DESK1 scans an A4 page (8500 x 11690 thousandths of an inch) in colour at 300 dpi" >&2
start=$(date +%s.%N)
status=0
in_pc DESK1 "$PCS/DESK1/app/Scan/scan" --resolution 300 --mode color --area 0,0,8500,11690 \
  -o "$OUT/scan.png" 2> >(tee "$LOGS/DESK1-scan.log" >&2) || status=$?
end=$(date +%s.%N)
sleep 0.2  # let tee finish the log
if [ $status -ne 0 ]; then
  echo "demo: the scan failed (exit status $status); Hallbeck's log:" >&2
  tail -n 20 "$LOGS/SCANHOST-Hallbeck.log" >&2
  exit 1
fi

summary=$(grep -E '^scan: .* -> ' "$LOGS/DESK1-scan.log" | tail -n 1)
model=${summary#scan: }
model=${model%%, *}
image=$(sed -nE 's/.*, ([0-9]+ x [0-9]+ [A-Za-z]+ [0-9]+-bit), .*/\1/p' <<<"$summary")
bytes=$(sed -nE 's/.* ([0-9]+) bytes.*/\1/p' <<<"$summary")
rate=$(sed -nE 's/.* in ([0-9.]+ s \([0-9.]+ MB\/s\)).*/\1/p' <<<"$summary")
total=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')

cat <<EOF

Remote scan on the simulated LAN
  scanner      $model, shared by Hallbeck on SCANHOST ($SUBNET.1)
  client       DESK1 ($SUBNET.2): Scan/scan through scanners/TBrovik32.so
               (discovery broadcast, login, line transfer)
  image        $image, $bytes bytes -> demo-out/scan.png
  scan time    $rate from start to last line
  whole run    $total s including discovery (ends when SCANHOST answers) and login
  logs         demo-out/logs/
EOF
