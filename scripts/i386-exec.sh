#!/usr/bin/env bash
# Makes sure this machine can execute i386 programs, and says how.
#
#   scripts/i386-exec.sh                 prints "native" or "emulated"; when the
#                                        kernel cannot execute i386 programs it
#                                        registers qemu-i386-static through
#                                        binfmt_misc first (as root)
#   scripts/i386-exec.sh --check-native  exit 0 when the kernel executes i386
#                                        programs by itself
#   TALVIK_I386_EMULATE=1 ...            use the emulator even where the kernel
#                                        could run i386 (to test that road)
#
# The probe is a static i386 program that exits with 7 (no i386 libraries
# needed): "Exec format error" means no 32-bit execution.
set -euo pipefail

. "$(dirname "$0")/binfmt.sh"
ENTRY=talvik-qemu-i386
QEMU=/usr/bin/qemu-i386-static

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT

# Runs the probe; 0 when it ran and exited with 7.
probe() {
  if [ ! -x "$probe_dir/probe" ]; then
    printf 'int main(void) { return 7; }\n' >"$probe_dir/probe.c"
    i686-linux-gnu-gcc -static -O1 "$probe_dir/probe.c" -o "$probe_dir/probe" 2>"$probe_dir/cc.log" || {
      cat "$probe_dir/cc.log" >&2
      echo "i386-exec.sh: cannot build the i386 probe (scripts/setup.sh --i386)" >&2
      exit 2
    }
  fi
  local status=0
  "$probe_dir/probe" 2>/dev/null || status=$?
  [ "$status" -eq 7 ]
}

registered() { binfmt_registered "$ENTRY"; }

unregister() { binfmt_unregister "$ENTRY"; }

register() {
  [ -x "$QEMU" ] || { echo "i386-exec.sh: $QEMU is missing (scripts/setup.sh --i386)" >&2; exit 2; }
  # ELF 32-bit little-endian, executable or shared object, machine 3 (i386).
  binfmt_register "$ENTRY" \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' \
    '\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' "$QEMU"
}

if [ "${1:-}" = --check-native ]; then
  registered && exit 1
  probe
  exit
fi

if [ "${TALVIK_I386_EMULATE:-}" = 1 ]; then
  register
  probe || { echo "i386-exec.sh: the emulator does not run the i386 probe" >&2; exit 1; }
  echo emulated
  exit 0
fi
if registered; then
  # Left from an earlier emulated run: see whether the kernel runs i386 itself.
  unregister
fi
if probe; then
  echo native
  exit 0
fi
register
probe || { echo "i386-exec.sh: the emulator does not run the i386 probe" >&2; exit 1; }
echo emulated
