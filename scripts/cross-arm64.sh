#!/usr/bin/env bash
# The arm64 pass: cross-builds everything that needs no Qt for 64-bit ARM
# (cmake/aarch64-linux-gnu.cmake, -DBUILD_GUI=OFF) into build-arm64/, checks
# that the programs and libraries are aarch64 ELF files, then runs the unit
# tests and the in-process loopback tests under qemu-aarch64-static, each area
# in a network namespace of its own. The system tests on the simulated LAN
# (label "lan") and the slow ones stay with the native pass.
#
# The emulator is registered through binfmt_misc as well: tests start helper
# programs of their own (and the build runs the animation drawer), which the
# kernel then hands to qemu like any arm64 program.
#
#   scripts/cross-arm64.sh                      (as root)
#   ARM64_BUILD_DIR=build-arm64 scripts/cross-arm64.sh
# Ends with "arm64: N passed, M failed" (", K skipped" where tests skipped) and
# exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${ARM64_BUILD_DIR:-build-arm64}
QEMU=/usr/bin/qemu-aarch64-static
. scripts/binfmt.sh
ENTRY=talvik-qemu-aarch64

if [ "$(id -u)" -ne 0 ]; then
  echo "cross-arm64.sh: run as root: it installs packages and builds network namespaces" >&2
  exit 1
fi
start=$SECONDS

scripts/setup.sh --arm64

# Lets the kernel start arm64 programs through the emulator.
if [ "$(uname -m)" != aarch64 ] && ! binfmt_registered "$ENTRY"; then
  # ELF 64-bit little-endian, executable or shared object, machine 183 (AArch64).
  binfmt_register "$ENTRY" \
    '\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00' \
    '\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' "$QEMU" 2>/dev/null ||
    { echo "cross-arm64.sh: cannot register $QEMU with binfmt_misc" >&2; exit 1; }
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_GUI=OFF >/dev/null

# The deliverables without Qt, as "target:file in app/". The relay itself is a
# Qt program: it joins only in a build that has it.
DELIVERABLES=(Hallbeck:Hallbeck TBrovik32:scanners/TBrovik32.so Brovik32:scanners/Brovik32.so
              Heliot32:scanners/Heliot32.so scan:Scan/scan dunmere-handoff:tools/dunmere-handoff)
targets=$(ninja -C "$BUILD_DIR" -t targets all)
if grep -q '^Dunmere:' <<<"$targets"; then DELIVERABLES+=(Dunmere:Dunmere); fi
# Test folders and the test programs built in them.
TEST_AREAS=(protocol virtual_scanner common client server relay robustness faults utility)
TEST_TARGETS=(protocol_tests virtual_scanner_tests common_tests client_unit_test server_unit_test
              server_service_test relay_unit_tests robust_unit_tests faults_unit_test utility_rules_test)

cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${DELIVERABLES[@]%%:*}" "${TEST_TARGETS[@]}"
built=$SECONDS

for entry in "${DELIVERABLES[@]}"; do
  f=$BUILD_DIR/app/${entry#*:}
  [[ $(file -L "$f") == *"ELF 64-bit LSB"*"ARM aarch64"* ]] ||
    { echo "cross-arm64.sh: $f is not an aarch64 ELF file" >&2; exit 1; }
done
# Nothing built for the host slipped in (the compiler's own probes aside).
while IFS= read -r f; do
  kind=$(file -b "$f")
  case $kind in
    ELF*aarch64*) ;;
    ELF*) echo "cross-arm64.sh: $f is not aarch64: $kind" >&2; exit 1 ;;
  esac
done < <(find "$BUILD_DIR" -path '*/CMakeFiles' -prune -o -type f \( -name '*.so' -o -perm -u+x \) -print)

passed=0
failed=0
skipped=0
for area in "${TEST_AREAS[@]}"; do
  log=$BUILD_DIR/arm64-$area.log
  # Programs that were not built (system tests on the simulated LAN) leave a
  # NOT_BUILT placeholder; they are not part of this pass.
  status=0
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare --net -- sh -c 'ip link set lo up && exec ctest --test-dir "$0" --output-on-failure --no-tests=error \
      --timeout 300 -j"$(nproc)" -LE "^(lan|slow)$" -E "_NOT_BUILT$"' "$BUILD_DIR/tests/$area" >"$log" 2>&1 ||
    status=$?
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" || true)
  if [ -z "$line" ]; then
    tail -n 40 "$log" >&2
    echo "cross-arm64.sh: $area: no test ran (log: $log)" >&2
    failed=$((failed + 1))
    continue
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  # ctest counts a skipped test as passed.
  skip=$(sed -n '/The following tests did not run:/,/^$/p' "$log" | grep -c ' - ' || true)
  passed=$((passed + total - bad - skip))
  failed=$((failed + bad))
  skipped=$((skipped + skip))
  echo "cross-arm64.sh: $area: $((total - bad - skip)) of $total passed, $skip skipped" >&2
  if [ "$status" -ne 0 ] || [ "$bad" -ne 0 ]; then
    sed -n '/The following tests FAILED/,$p' "$log" >&2
    echo "cross-arm64.sh: $area FAILED (log: $log)" >&2
    [ "$bad" -ne 0 ] || failed=$((failed + 1))
  fi
done

echo "cross-arm64.sh: set up and built in $((built - start)) s, tested in $((SECONDS - built)) s" >&2
summary="arm64: $passed passed, $failed failed"
[ "$skipped" -eq 0 ] || summary+=", $skipped skipped"
echo "$summary"
[ "$failed" -eq 0 ]
