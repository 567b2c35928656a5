#!/usr/bin/env bash
# Installs the Debian packages the project needs (as root). Idempotent and quiet:
# it does nothing when everything is already there.
#
#   scripts/setup.sh           the native build, its tests and benchmarks
#   scripts/setup.sh --i386    also the 32-bit build (multiarch i386 libraries,
#                              and user-mode emulation when this kernel cannot
#                              execute i386 programs)
#   scripts/setup.sh --arm64   also the arm64 cross build (cross compiler,
#                              multiarch arm64 libraries, user-mode emulation)
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  iproute2 util-linux procps psmisc file xxd binutils
  libglib2.0-dev qt6-base-dev qt6-base-dev-tools libgl-dev libegl-dev
  libjpeg62-turbo-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg-turbo-progs
  libtiff-dev libcairo2-dev  # scan_client/: multi-page TIFF and PDF (optional in the build)
  poppler-utils libtiff-tools  # tests/scan: pdfinfo, pdfimages and tiffinfo read the scanned documents back
  sane-utils  # bench/, tests/sane_scanner/ and tests/sane_backend/: saned, scanimage, SANE's test backend
  libsane-dev  # sane_scanner/ and sane_backend/: the SANE headers (libsane1 comes with it)
  desktop-file-utils appstream  # tests/package: the menu entries and metainfo are validated
  qt6-tools-dev qt6-l10n-tools gettext  # translations/: lupdate, lrelease, xgettext, msgfmt
  dbus-daemon  # tests/utility: a private session bus for the desktop notification test
)
FOREIGN=()
# The 32-bit build has no GUI: it serves 32-bit scanning applications and drivers.
I386_PKGS=(g++-i686-linux-gnu libstdc++6:i386 libglib2.0-dev:i386 libjpeg62-turbo-dev:i386 libpng-dev:i386 libgtest-dev:i386)
# The emulator runs the arm64 programs against the multiarch C and C++ runtimes
# (libc6:arm64 comes with the -dev packages, libstdc++6:arm64 does not).
ARM64_PKGS=(g++-aarch64-linux-gnu qemu-user-static libglib2.0-dev:arm64 libjpeg62-turbo-dev:arm64
            libpng-dev:arm64 libgtest-dev:arm64 libstdc++6:arm64)

for option in "$@"; do
  case $option in
    --i386)
      PKGS+=("${I386_PKGS[@]}")
      FOREIGN+=(i386)
      # Only a kernel without 32-bit execution needs the emulator.
      if ! scripts/i386-exec.sh --check-native 2>/dev/null; then PKGS+=(qemu-user-static); fi
      ;;
    --arm64)
      PKGS+=("${ARM64_PKGS[@]}")
      FOREIGN+=(arm64)
      ;;
    *)
      echo "setup.sh: unknown option $option" >&2
      exit 2
      ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

for arch in "${FOREIGN[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
  fi
done
export DEBIAN_FRONTEND=noninteractive
echo "setup.sh: installing ${missing[*]}" >&2
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
