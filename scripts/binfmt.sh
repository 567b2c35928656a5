# Sourced by the i386 and arm64 passes: a user-mode emulator registered
# through binfmt_misc, so that the kernel hands foreign programs to it.
# F (fix binary): the kernel opens the emulator at registration, so it also
# works inside the tests' namespaces.
BINFMT=/proc/sys/fs/binfmt_misc

# binfmt_registered ENTRY: 0 when the entry exists and is enabled.
binfmt_registered() { [ -e "$BINFMT/$1" ] && grep -q '^enabled' "$BINFMT/$1"; }

# binfmt_unregister ENTRY
binfmt_unregister() { if [ -e "$BINFMT/$1" ]; then echo -1 >"$BINFMT/$1"; fi; }

# binfmt_register ENTRY MAGIC MASK EMULATOR: MAGIC and MASK as \xNN escapes.
binfmt_register() {
  [ -e "$BINFMT/register" ] || mount -t binfmt_misc binfmt_misc "$BINFMT" 2>/dev/null || true
  binfmt_unregister "$1"
  printf '%s' ":$1:M::$2:$3:$4:F" >"$BINFMT/register"
}
