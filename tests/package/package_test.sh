#!/usr/bin/env bash
# package_test.sh CHECK BUILD_DIR SVC_PROBE: one check of the installed system.
# The folders come from the build's configuration in the environment (PREFIX,
# BINDIR, LIBDIR, DATADIR, SYSCONFDIR, UNIT_DIR, STATE_DIR, GUI, SANE, SANE_BACKEND,
# ALTERNATIVES). Exit 77: the check cannot run here (skipped).
set -euo pipefail
check=$1 build=$2 probe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
app=$PREFIX/$LIBDIR/talvik
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
on() { [ "$1" = ON ] || [ "$1" = 1 ] || [ "$1" = TRUE ]; }

install_tree() {
  DESTDIR=$root cmake --install "$build" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    exit 1
  }
}

expect_file() { [ -f "$root$1" ] && [ ! -L "$root$1" ] || fail "no file $1"; }
expect_program() { [ -f "$root$1" ] && [ -x "$root$1" ] || fail "no program $1"; }
expect_link() {
  local target
  target=$(readlink "$root$1" 2>/dev/null) || { fail "no link $1"; return; }
  [ "$target" = "$2" ] || fail "$1 -> $target, not $2"
}

case $check in
layout)
  install_tree
  for program in Hallbeck Scan/scan tools/dunmere-handoff; do expect_program "$app/$program"; done
  for library in TBrovik32.so Brovik32-virtual.so Heliot32.so; do expect_file "$app/scanners/$library"; done
  [ ! -e "$root$app/scanners/Brovik32NoErrorMsg.so" ] || fail "the test variant of the virtual scanner is installed"
  # The bin entries reach the programs by relative links, so the tree moves.
  expect_link "$PREFIX/$BINDIR/hallbeck" "../$LIBDIR/talvik/Hallbeck"
  expect_link "$PREFIX/$BINDIR/talvik-scan" "../$LIBDIR/talvik/Scan/scan"
  [ "$(readlink -f "$root$PREFIX/$BINDIR/talvik-scan")" = "$(readlink -f "$root$app/Scan/scan")" ] ||
    fail "talvik-scan does not reach Scan/scan"
  # The settings are the machine's: links into the settings folder.
  for name in Orvella.ini Control.ini Vmsg.ini Kernel.ini "My Images"; do
    expect_link "$app/$name" "$STATE_DIR/$name"
  done
  expect_file "$PREFIX/$DATADIR/talvik/Orvella.ini"
  expect_file "$SYSCONFDIR/talvik/VirtualScanner.ini"
  expect_link "$app/scanners/VirtualScanner.ini" "$SYSCONFDIR/talvik/VirtualScanner.ini"
  if on "$ALTERNATIVES"; then
    [ ! -e "$root$app/scanners/Brovik32.so" ] || fail "Brovik32.so is the package's alternatives' to make"
  else
    expect_link "$app/scanners/Brovik32.so" Brovik32-virtual.so
  fi
  if on "$SANE"; then
    expect_file "$app/scanners/Brovik32-sane.so"
    expect_link "$app/scanners/SaneScanner.ini" "$SYSCONFDIR/talvik/SaneScanner.ini"
  fi
  if on "$SANE_BACKEND"; then
    # SANE's own folders: the configuration where SANE looks, even with the prefix /usr.
    expect_file "$PREFIX/$LIBDIR/sane/libsane-talvik.so.1.0.0"
    expect_file "$SYSCONFDIR/sane.d/talvik.conf"
    expect_file "$SYSCONFDIR/sane.d/dll.d/talvik"
  fi
  expect_file "$UNIT_DIR/talvik-hallbeck.service"
  expect_file "$app/translations/tbrovik32_de.mo"
  expect_file "$PREFIX/$DATADIR/doc/talvik/copyright"
  for page in hallbeck talvik-scan; do expect_file "$PREFIX/$DATADIR/man/man1/$page.1.gz"; done
  if on "$GUI"; then
    for program in Orvella Dunmere; do expect_program "$app/$program"; done
    for page in orvella dunmere; do expect_file "$PREFIX/$DATADIR/man/man1/$page.1.gz"; done
    expect_file "$app/scanners/TBrovik32Qt.so"
    expect_file "$app/Help/Orvella_Help/Orvella.htm"
    expect_file "$app/RefreshIcon.avi"
    expect_file "$app/translations/orvella_de.qm"
    expect_file "$app/translations/dunmere_de.qm"
    expect_file "$app/translations/tbrovik32qt_de.qm"
    expect_link "$PREFIX/$BINDIR/orvella" "../$LIBDIR/talvik/Orvella"
    expect_link "$PREFIX/$BINDIR/dunmere" "../$LIBDIR/talvik/Dunmere"
    expect_file "$PREFIX/$DATADIR/applications/talvik-orvella.desktop"
    expect_file "$PREFIX/$DATADIR/applications/talvik-dunmere.desktop"
    expect_file "$SYSCONFDIR/xdg/autostart/talvik-dunmere.desktop"
    expect_file "$PREFIX/$DATADIR/icons/hicolor/scalable/apps/talvik-orvella.svg"
    expect_file "$PREFIX/$DATADIR/icons/hicolor/scalable/apps/talvik-dunmere.svg"
    expect_file "$PREFIX/$DATADIR/metainfo/org.talvik.Orvella.metainfo.xml"
  fi
  # Every program a person starts from a shell explains itself, and --help
  # starts nothing (it must end at once, even without a network).
  for command in hallbeck talvik-scan $(on "$GUI" && echo orvella dunmere); do
    out=$(timeout 10 "$root$PREFIX/$BINDIR/$command" --help 2>&1) || fail "$command --help: exit $?"
    grep -qi '^usage' <<<"$out" || fail "$command --help shows no usage"
  done
  ;;

unit)
  command -v systemd-analyze >/dev/null || { echo "skipped: no systemd-analyze here"; exit 77; }
  install_tree
  unit=$root$UNIT_DIR/talvik-hallbeck.service
  # The program's path as installed, so that verify finds the program here.
  sed "s|$app/|$root$app/|g" "$unit" >"$work/talvik-hallbeck.service"
  if ! systemd-analyze verify "$work/talvik-hallbeck.service" >"$work/verify.log" 2>&1; then
    if grep -q "Failed to initialize\|Failed to connect\|Failed to create.*target" "$work/verify.log"; then
      cat "$work/verify.log"
      echo "skipped: systemd-analyze cannot work in this container"
      exit 77
    fi
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify rejects the unit"
  fi
  # No root: the one capability to bind ports below 1024, nothing else.
  for line in "User=talvik" "AmbientCapabilities=CAP_NET_BIND_SERVICE" \
    "CapabilityBoundingSet=CAP_NET_BIND_SERVICE" "NoNewPrivileges=yes" "ProtectSystem=strict" \
    "ProtectHome=yes" "PrivateTmp=yes" "ReadWritePaths=$STATE_DIR" "Restart=on-failure"; do
    grep -qx "$line" "$unit" || fail "the unit lacks $line"
  done
  ;;

desktop)
  on "$GUI" || { echo "skipped: no GUI build"; exit 77; }
  command -v desktop-file-validate >/dev/null || { echo "skipped: desktop-file-utils missing (scripts/setup.sh)"; exit 77; }
  install_tree
  for entry in "$root$PREFIX/$DATADIR/applications/"talvik-*.desktop "$root$SYSCONFDIR/xdg/autostart/talvik-dunmere.desktop"; do
    desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$root$PREFIX/$BINDIR/$exec_name" ] || fail "$entry starts $exec_name, which is not installed"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$root$PREFIX/$DATADIR/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$entry: no icon $icon"
  done
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$root$PREFIX/$DATADIR/metainfo/org.talvik.Orvella.metainfo.xml" ||
      fail "appstreamcli validate"
  else
    echo "appstreamcli missing: the metainfo is not checked (scripts/setup.sh installs it)"
  fi
  ;;

capability)
  # Hallbeck as an unprivileged user with only CAP_NET_BIND_SERVICE binds
  # TCP 300 and UDP 301, in a network namespace of its own, with its settings
  # linked into a folder only its group may write, as the package lays it out.
  # SIGTERM ends it within a second, the scanner released.
  command -v setpriv >/dev/null || { echo "skipped: no setpriv"; exit 77; }
  chmod 755 "$work"
  programs=$work/programs state=$work/state
  mkdir -p "$programs" "$state/My Images"
  cp -a "$build/app/Hallbeck" "$build/app/scanners" "$programs/"
  for name in Orvella.ini Control.ini Vmsg.ini Kernel.ini "My Images"; do ln -s "$state/$name" "$programs/$name"; done
  printf '[SSModel]\nScannerCount=1\nModel0=421\n[ShareScanner]\nShare=1\n' >"$state/Orvella.ini"
  chown -R nobody:nogroup "$state"
  chmod 2770 "$state"
  chmod 0660 "$state/Orvella.ini"
  unshare --net -- bash -s "$programs" "$state" "$probe" <<'INNER' || fail "capability run"
set -euo pipefail
programs=$1 state=$2 probe=$3
ip link set lo up
# A link of its own, inside this namespace only, for the server's start-up
# broadcast.
ip link add talvik0 type veth peer name talvik1
ip link set talvik1 up
ip addr add 10.77.250.1/24 brd + dev talvik0
ip link set talvik0 up
ip route add default dev talvik0
# Headless, as the service runs it (the unit clears these too).
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
  --inh-caps=+net_bind_service --ambient-caps=+net_bind_service \
  "$programs/Hallbeck" 2>"$state/../hallbeck.log" &
server=$!
bound=0
for _ in $(seq 100); do
  if ss -ltnH 'sport = :300' | grep -q . && ss -lunH 'sport = :301' | grep -q .; then bound=1; break; fi
  kill -0 $server 2>/dev/null || break
  sleep 0.1
done
cat "$state/../hallbeck.log"
[ $bound = 1 ] || { echo "FAIL: Hallbeck did not bind TCP 300 and UDP 301" >&2; kill $server 2>/dev/null; exit 1; }
[ "$(ps -o user= -p $server)" = nobody ] || { echo "FAIL: not running as nobody" >&2; exit 1; }
# A client logs in and starts a scan: the server holds the scanner.
"$probe" 127.0.0.1 300 "login 0 - PC2" "begin res=300 right=8268 bottom=11693" "expect 30000" >"$state/../probe.out" &
client=$!
for _ in $(seq 100); do grep -q "^2: started" "$state/../probe.out" && break; sleep 0.1; done
grep -q "^2: started" "$state/../probe.out" || { echo "FAIL: no scan started" >&2; cat "$state/../probe.out"; exit 1; }
ended() { [ "$(awk '{print $3}' /proc/$server/stat 2>/dev/null || echo Z)" = Z ]; }
start=$(date +%s%N)
kill -TERM $server
for _ in $(seq 500); do ended && break; sleep 0.01; done
elapsed=$((($(date +%s%N) - start) / 1000000))
ended || { echo "FAIL: still running ${elapsed} ms after SIGTERM" >&2; kill -KILL $server; }
status=0
wait $server || status=$?
wait $client || true
cat "$state/../hallbeck.log" "$state/../probe.out"
echo "Hallbeck ended with $status ${elapsed} ms after SIGTERM"
[ $status = 0 ] || { echo "FAIL: exit status $status" >&2; exit 1; }
[ $elapsed -lt 1000 ] || { echo "FAIL: SIGTERM took ${elapsed} ms" >&2; exit 1; }
grep -q "ConnectionClosed" "$state/../probe.out" || { echo "FAIL: the client was not told" >&2; exit 1; }
grep -q "scanner released" "$state/../hallbeck.log" || { echo "FAIL: the scanner was not released" >&2; exit 1; }
INNER
  # The writes went through the links into the settings folder, with its rights.
  for name in Orvella.ini Control.ini; do
    [ -L "$programs/$name" ] || fail "$name is no longer a link"
  done
  grep -qx "bRemoteUser=0" "$state/Control.ini" || fail "Control.ini names a remote user after the end"
  grep -qx "TCP=300" "$state/Orvella.ini" || fail "the port was not written back"
  [ "$(stat -c %a "$state/Control.ini")" = 660 ] || fail "Control.ini is $(stat -c %a "$state/Control.ini"), not 660"
  [ "$(stat -c %a "$state/Orvella.ini")" = 660 ] || fail "Orvella.ini lost its rights"
  ;;
*)
  echo "unknown check $check" >&2
  exit 2
  ;;
esac

if [ $failures -ne 0 ]; then
  echo "$check: $failures failure(s)" >&2
  exit 1
fi
echo "$check: ok"
