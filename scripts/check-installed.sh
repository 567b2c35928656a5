#!/usr/bin/env bash
# Installs the Debian package into a throwaway copy of this machine and uses
# the installed system the way two PCs of an office would, then purges it.
#
#   scripts/check-installed.sh [DEB]     (as root; DEB defaults to build/packages/talvik_*.deb)
#
# The machine itself is never changed: everything runs in private mount,
# network and PID namespaces, with overlays over /etc, /usr and /var that
# vanish at the end. Inside, after `dpkg -i`:
#   SCANHOST  the installed hallbeck as the service user talvik with only
#             CAP_NET_BIND_SERVICE (as the unit starts it), sharing the
#             virtual scanner
#   DESK1     a person of group talvik: the installed talvik-scan, the
#             installed SANE backend through scanimage, and the installed
#             orvella (offscreen) each find SCANHOST and scan or list it
# then `dpkg --purge` must leave no file, user or group of the package.
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$(pwd)

if [ "${TALVIK_INSTALLED_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "check-installed.sh: run as root (it installs the package into a private overlay)" >&2
    exit 1
  fi
  deb=${1:-}
  if [ -z "$deb" ]; then
    shopt -s nullglob
    debs=(build/packages/talvik_*.deb)
    [ ${#debs[@]} -eq 1 ] || { echo "check-installed.sh: name the package (found ${#debs[@]} in build/packages)" >&2; exit 1; }
    deb=${debs[0]}
  fi
  [ -f "$deb" ] || { echo "check-installed.sh: no package $deb" >&2; exit 1; }
  TALVIK_INSTALLED_INSIDE=1 DEB=$(realpath "$deb") \
    exec unshare --mount --net --uts --pid --fork --mount-proc --kill-child -- "$0"
fi

# ---- inside: a private copy of the machine ------------------------------

failures=0
fail() {
  echo "check-installed: FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "check-installed: $*" >&2; }

mount --make-rprivate /
work=$(mktemp -d /tmp/talvik-installed.XXXXXX)
# The overlays' upper layers must not live on an overlay themselves.
mount -t tmpfs -o mode=0755 tmpfs "$work"
for dir in etc usr var; do
  mkdir -p "$work/$dir-upper" "$work/$dir-work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$work/$dir-upper,workdir=$work/$dir-work" "/$dir"
done
hostname checkpc

step "dpkg -i $(basename "$DEB")"
if ! dpkg -i "$DEB" >"$work/dpkg-install.log" 2>&1; then
  cat "$work/dpkg-install.log" >&2
  echo "check-installed: dpkg -i failed (run scripts/setup.sh first for the dependencies)" >&2
  exit 1
fi
app=$(dpkg -L talvik | grep '/talvik/Hallbeck$' | xargs dirname)
getent passwd talvik >/dev/null || fail "no user talvik"
[ "$(stat -c '%a %G' /var/lib/talvik)" = "2770 talvik" ] || fail "/var/lib/talvik is $(stat -c '%a %G' /var/lib/talvik)"
[ "$(readlink -f "$app/scanners/Brovik32.so")" = "$app/scanners/Brovik32-virtual.so" ] ||
  fail "the scanner manager is $(readlink -f "$app/scanners/Brovik32.so")"
useradd --no-create-home --groups talvik --shell /usr/sbin/nologin alice

# ---- two PCs, each with its own copy of the machine's settings -----------

LAN_SUBNET=10.78.0
source "$REPO/bench/lan.sh"
trap 'lan_down' EXIT
lan_up
pcs=$work/pcs
out=$work/out
mkdir -p "$out"
chmod 1777 "$out"
for pc in SCANHOST:1 DESK1:2; do
  name=${pc%%:*}
  mkdir -p "$pcs/$name"
  cp -a /var/lib/talvik "$pcs/$name/state"
  lan_add_pc "$name" "$pcs/$name" "${pc##*:}"
  chmod 1777 "$pcs/$name/tmp"
  in_pc "$name" mount --bind "$pcs/$name/state" /var/lib/talvik
done
# The person at DESK1 owns the session's folders there.
chown alice:alice "$pcs/DESK1/home" "$pcs/DESK1/run"
# Sharing on, the shipped model list kept.
{
  grep -v '^Share=' "$pcs/SCANHOST/state/Orvella.ini" | sed '/^\[ShareScanner\]/d'
  printf '[ShareScanner]\nShare=1\nPassword=\n'
} >"$work/Orvella.ini"
cat "$work/Orvella.ini" >"$pcs/SCANHOST/state/Orvella.ini"
printf '[Common]\nDefaultHostName=SCANHOST\nIsDefaultLocal=0\n[ShareScanner]\nRemotePassword=\n' \
  >"$pcs/DESK1/state/Orvella.ini"

step "SCANHOST: hallbeck as talvik with only CAP_NET_BIND_SERVICE"
in_pc SCANHOST setpriv --reuid=talvik --regid=talvik --init-groups --inh-caps=-all,+net_bind_service \
  --ambient-caps=-all,+net_bind_service --bounding-set=-all,+net_bind_service \
  hallbeck >"$work/hallbeck.log" 2>&1 &
if ! lan_wait_serving SCANHOST; then
  cat "$work/hallbeck.log" >&2
  fail "the installed hallbeck did not serve"
fi

as_alice() { in_pc DESK1 setpriv --reuid=alice --regid=alice --init-groups "$@"; }

step "DESK1: talvik-scan as a member of group talvik"
if as_alice talvik-scan --quiet --resolution 100 -o "$out/page.png" 2>"$work/scan.log"; then
  file "$out/page.png" | grep -q 'PNG image data' || fail "talvik-scan wrote no PNG"
  # PDF comes from a module beside the program, found through the link.
  as_alice talvik-scan --quiet --resolution 100 -o "$out/page.pdf" 2>"$work/scan.log" &&
    file "$out/page.pdf" | grep -q 'PDF document' || { cat "$work/scan.log" >&2; fail "talvik-scan wrote no PDF"; }
else
  cat "$work/scan.log" >&2
  fail "talvik-scan failed"
fi

step "DESK1: scanimage through the installed SANE backend"
if as_alice scanimage -L >"$work/scanimage-L.log" 2>&1; then
  grep -q "talvik:SCANHOST" "$work/scanimage-L.log" || fail "scanimage -L: $(cat "$work/scanimage-L.log")"
  as_alice scanimage -d talvik:SCANHOST --resolution 100 --format=pnm -o "$out/page.pnm" \
    >"$work/scanimage.log" 2>&1 || fail "scanimage -d talvik:SCANHOST: $(tail -n 3 "$work/scanimage.log")"
  head -c 2 "$out/page.pnm" 2>/dev/null | grep -q '^P[56]' || fail "scanimage wrote no image"
else
  fail "scanimage -L: $(cat "$work/scanimage-L.log")"
fi

step "DESK1: orvella (offscreen) lists SCANHOST"
as_alice env QT_QPA_PLATFORM=offscreen timeout 30 orvella >"$work/orvella.log" 2>&1 &
listed=0
for _ in $(seq 300); do
  if grep -q "search found .*SCANHOST" "$work/orvella.log"; then
    listed=1
    break
  fi
  sleep 0.1
done
in_pc DESK1 pkill -x Orvella || true
[ $listed -eq 1 ] || fail "orvella did not list SCANHOST: $(tail -n 5 "$work/orvella.log")"

lan_down
trap - EXIT
userdel alice

# ---- purge ----------------------------------------------------------------

step "dpkg --purge talvik"
dpkg --purge talvik >"$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log" >&2; fail "dpkg --purge failed"; }
getent passwd talvik >/dev/null && fail "the user talvik is left"
getent group talvik >/dev/null && fail "the group talvik is left"
# The upper layers hold every file the package's life changed; dpkg's own
# records and logs aside, nothing of it may remain.
left=$(cd "$work" && find etc-upper usr-upper var-upper \( -iname '*talvik*' -o -name 'libsane-talvik*' \) \
  ! -type c -printf '%p\n' 2>/dev/null | grep -v '^var-upper/lib/dpkg/\|^var-upper/log/\|^var-upper/cache/' || true)
[ -z "$left" ] || fail "left after the purge: $left"

if [ $failures -ne 0 ]; then
  echo "check-installed: $failures check(s) failed; hallbeck's log:" >&2
  tail -n 20 "$work/hallbeck.log" >&2
  exit 1
fi
step "ok: installed, shared, scanned over the LAN (scan, scanimage, orvella), purged clean"
