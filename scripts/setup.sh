#!/usr/bin/env bash
# Installs the Debian packages the project needs (as root). Idempotent and quiet:
# it does nothing when everything is already there.
set -euo pipefail

# Everything that loads the client library or the scanner manager is 32-bit,
# so the libraries come in their i386 variants (host tools stay amd64).
PKGS=(
  build-essential cmake ninja-build pkg-config g++-multilib clang clang-format libclang-rt-14-dev
  iproute2 util-linux procps psmisc file xxd
  libglib2.0-dev:i386 qt6-base-dev:i386 qt6-base-dev-tools
  libjpeg62-turbo-dev:i386 libpng-dev:i386 libgtest-dev:i386 libgmock-dev:i386
  libbenchmark-dev:i386 libgl-dev:i386 libegl-dev:i386
  libjpeg-turbo-progs
  sane-utils  # bench/: saned, scanimage and SANE's test backend, the network-scanning baseline
)

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
echo "setup.sh: installing ${missing[*]}" >&2
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
