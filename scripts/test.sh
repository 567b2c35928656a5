#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. Every test runs inside a fresh
# network namespace (loopback only; the simulated LAN is built inside it), so no
# test can send anything off this machine.
#
#   scripts/test.sh                 build/ (RelWithDebInfo), this machine's own architecture
#   SANITIZE=ON BUILD_DIR=build-asan scripts/test.sh   ASan + UBSan
#   WARNINGS_AS_ERRORS=ON scripts/test.sh               a compiler warning fails the build (CI)
#   extra arguments go to ctest, e.g. scripts/test.sh -R profile
# The 32-bit build has its own pass: scripts/test-i386.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
SANITIZE=${SANITIZE:-OFF}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}

if [ "$(id -u)" -ne 0 ]; then
  echo "test.sh: run as root: the tests build network namespaces" >&2
  exit 1
fi

scripts/setup.sh
scripts/native-build-dir.sh "$BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -G Ninja -Wno-dev \
  -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DSANITIZE="$SANITIZE" -DWARNINGS_AS_ERRORS="${WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
# The tests expect the programs' English texts whatever the caller's language;
# the tests of the translations set their own locale.
export LANGUAGE= LC_ALL=C.UTF-8
# Leak checking stays off; address and UB errors abort.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec unshare --net -- sh -c 'ip link set lo up && exec ctest --test-dir "$0" --output-on-failure --no-tests=error -j"$(nproc)" "$@"' \
  "$BUILD_DIR" "$@"
