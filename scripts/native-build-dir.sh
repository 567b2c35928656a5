#!/usr/bin/env bash
# Clears a build folder that an earlier version of the scripts configured for
# i386 (the default build is native now; the 32-bit one lives in build-i386/).
#   scripts/native-build-dir.sh BUILD_DIR
set -euo pipefail
cache=$1/CMakeCache.txt
if [ -f "$cache" ] && grep -q '^CMAKE_TOOLCHAIN_FILE:.*i386' "$cache"; then
  echo "$(basename "$0"): $1/ was configured for i386; starting it afresh as a native build" >&2
  rm -rf "$1"
fi
