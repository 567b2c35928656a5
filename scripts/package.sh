#!/usr/bin/env bash
# Builds the Debian package (as root) into BUILD_DIR/packages/ and checks it
# with lintian: errors fail the script, warnings are printed.
#
#   scripts/package.sh                  build-package/ (RelWithDebInfo, stripped in the package)
#   BUILD_DIR=build scripts/package.sh  reuse the test build (reconfigured for /usr)
#
# The package installs the programs into /usr/lib/<multiarch>/talvik, the
# service talvik-hallbeck, the machine's settings in /var/lib/talvik
# (docs/packaging.md). It never installs anything on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-package}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}

if [ "$(id -u)" -ne 0 ]; then
  echo "package.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi

scripts/setup.sh
# The package's own tools: dpkg-shlibdeps computes the dependencies from the
# programs, lintian checks the result.
missing=()
for p in dpkg-dev lintian; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "package.sh: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

scripts/native-build-dir.sh "$BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
  -DCMAKE_INSTALL_PREFIX=/usr -DTALVIK_PORTABLE_INSTALL=OFF -DTALVIK_SCANNER_ALTERNATIVES=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

rm -rf "$BUILD_DIR/packages"
(cd "$BUILD_DIR" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$BUILD_DIR/cpack.log" >&2
  exit 1
}
shopt -s nullglob
debs=("$BUILD_DIR"/packages/*.deb)
if [ ${#debs[@]} -eq 0 ]; then
  echo "package.sh: cpack made no package" >&2
  exit 1
fi

status=0
for deb in "${debs[@]}"; do
  echo "== $deb"
  dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
  echo "conffiles:"
  dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles | sed 's/^/  /'
  # Warnings are printed; docs/packaging.md says why those left are left.
  lintian --fail-on error "$deb" || status=1
done
if [ $status -ne 0 ]; then
  echo "package.sh: lintian reports errors" >&2
  exit 1
fi
echo "package.sh: ${debs[*]}"
