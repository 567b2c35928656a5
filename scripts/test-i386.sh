#!/usr/bin/env bash
# The 32-bit pass: builds the whole system for i386 (cmake/i386-linux-gnu.cmake,
# no GUI: it serves 32-bit scanning applications and 32-bit scanner drivers)
# into build-i386/, then runs
#   - its ABI tests in-process: the command-block layout, the virtual scanner,
#     the client library's unit tests, the protocol codecs;
#   - its end-to-end tests on the simulated LAN, from the native build's
#     harness (user-mode emulation cannot create namespaces): the i386 system
#     alone (local mode and a remote scan) and the two mixed-width scans, each
#     checked pixel for pixel against a native local scan.
# The i386 programs run natively where this kernel executes i386, else under
# qemu-i386-static registered through binfmt_misc; the pass says which.
#
#   scripts/test-i386.sh                     (as root, after scripts/test.sh built build/)
#   TALVIK_I386_EMULATE=1 scripts/test-i386.sh   emulate even where the kernel runs i386
#   BUILD_DIR=build I386_BUILD_DIR=build-i386   the native and the i386 build folders
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
I386_BUILD_DIR=${I386_BUILD_DIR:-build-i386}

if [ "$(id -u)" -ne 0 ]; then
  echo "test-i386.sh: run as root: it installs packages and builds network namespaces" >&2
  exit 1
fi

scripts/setup.sh --i386
how=$(scripts/i386-exec.sh)
echo "test-i386.sh: i386 programs run $how" >&2

# A folder configured with another compiler (the multilib g++ of earlier
# versions) starts afresh.
if [ -f "$I386_BUILD_DIR/CMakeCache.txt" ] &&
  ! grep -q '^CMAKE_LINKER:FILEPATH=.*i686-linux-gnu' "$I386_BUILD_DIR/CMakeCache.txt"; then
  rm -rf "$I386_BUILD_DIR"
fi
cmake -S . -B "$I386_BUILD_DIR" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_GUI=OFF >/dev/null
I386_TESTS=(virtual_scanner_tests client_unit_test protocol_tests)
cmake --build "$I386_BUILD_DIR" -j"$(nproc)" --target Hallbeck TBrovik32 Brovik32 Brovik32NoErrorMsg Heliot32 scan \
  "${I386_TESTS[@]}"
# The native harness and the native programs it compares against.
cmake --build "$BUILD_DIR" -j"$(nproc)" --target scan_widths_test scan Hallbeck TBrovik32 Brovik32 Heliot32

for f in Hallbeck Scan/scan scanners/TBrovik32.so scanners/Brovik32.so; do
  file -L "$I386_BUILD_DIR/app/$f" | grep -q 'ELF 32-bit LSB.*Intel 80386' ||
    { echo "test-i386.sh: $I386_BUILD_DIR/app/$f is not an i386 ELF file" >&2; exit 1; }
done

passed=0
failed=0
run() {
  local name=$1
  shift
  echo "test-i386.sh: $name" >&2
  if "$@" >"$I386_BUILD_DIR/$name.log" 2>&1; then
    passed=$((passed + 1))
    grep -E '^\[  PASSED  \]|^\[  SKIPPED \]' "$I386_BUILD_DIR/$name.log" >&2 || true
  else
    failed=$((failed + 1))
    tail -n 40 "$I386_BUILD_DIR/$name.log" >&2
    echo "test-i386.sh: $name FAILED (log: $I386_BUILD_DIR/$name.log)" >&2
  fi
}

# In-process tests: loopback only, in a network namespace of their own.
for t in "${I386_TESTS[@]}"; do
  binary=$(find "$I386_BUILD_DIR/tests" -type f -name "$t" | head -n 1)
  [ -n "$binary" ] || { echo "test-i386.sh: $t was not built" >&2; failed=$((failed + 1)); continue; }
  file "$binary" | grep -q 'ELF 32-bit' || { echo "test-i386.sh: $binary is not 32-bit" >&2; exit 1; }
  run "$t" unshare --net -- sh -c 'ip link set lo up && exec "$0"' "$binary"
done

# End to end on the simulated LAN.
widths=$(find "$BUILD_DIR/tests" -type f -name scan_widths_test | head -n 1)
run scan_widths_test env TALVIK_I386_APP="$(pwd)/$I386_BUILD_DIR/app" \
  unshare --net -- sh -c 'ip link set lo up && exec "$0" --gtest_brief=1' "$widths"
if grep -q '^\[  SKIPPED \]' "$I386_BUILD_DIR/scan_widths_test.log"; then
  echo "test-i386.sh: the end-to-end tests were skipped" >&2
  failed=$((failed + 1))
fi

echo "test-i386.sh: the i386 programs ran $how"
echo "i386: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
