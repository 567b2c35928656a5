#!/usr/bin/env bash
# Builds the fuzzers (fuzz/: clang, libFuzzer, ASan + UBSan, native)
# and runs each target for a bounded time.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   default: 20 s, every target
#   scripts/fuzz.sh 600                                the 10-minute runs
#   scripts/fuzz.sh --seeds                            rewrite fuzz/corpus/ from make_seeds
#
# Each target starts from its seed corpus (fuzz/corpus/<target>, read only)
# and its working corpus (build-fuzz/corpus/<target>, kept between runs).
# A crashing input is kept in build-fuzz/findings/. The summary table (the
# figures of docs/robustness.md) is printed and written to
# build-fuzz/fuzz-summary.md. Exit status 1 when a target crashed.
# Nothing here touches the network: the relay and server targets run over
# in-memory sockets. The server target still holds the scanner manager's named
# event (an abstract Unix socket name), so it runs in a network namespace of
# its own when it can, away from any server of the machine.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
JOBS=${FUZZ_JOBS:-2}
ALL_TARGETS=(stream_reader payloads discovery relay_receiver hand_off profile server_dispatch client_dispatch)
# libFuzzer's own guards: a slow input or a runaway allocation is a finding too.
PER_INPUT_TIMEOUT=10
RSS_LIMIT_MB=2048

build() {
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  fi
  if ! cmake --build "$BUILD" -j "$JOBS" >"$BUILD/build.log" 2>&1; then
    grep -E -B2 -A8 'error|FAILED' "$BUILD/build.log" | tail -n 40 >&2
    echo "fuzz.sh: the fuzzers do not build; see $BUILD/build.log" >&2
    exit 1
  fi
}

if [ "${1:-}" = "--seeds" ]; then
  build
  rm -rf "$ROOT/fuzz/corpus"
  "$BUILD/make_seeds" "$ROOT/fuzz/corpus"
  echo "seed corpora written to fuzz/corpus/"
  exit 0
fi

SECONDS_PER_TARGET=${1:-20}
shift || true
if [ $# -gt 0 ]; then TARGETS=("$@"); else TARGETS=("${ALL_TARGETS[@]}"); fi

build
mkdir -p "$BUILD/findings" "$BUILD/logs"
summary=${FUZZ_SUMMARY:-$BUILD/fuzz-summary.md}
{
  echo "| target | seconds | executions | exec/s | cov | ft | corpus | result |"
  echo "|---|---|---|---|---|---|---|---|"
} >"$summary"

failed=0
for target in "${TARGETS[@]}"; do
  work="$BUILD/corpus/$target"
  log="$BUILD/logs/$target.log"
  mkdir -p "$work"
  echo "fuzz.sh: $target for ${SECONDS_PER_TARGET}s" >&2
  status=0
  # The outer timeout only guards against a hang of libFuzzer itself.
  isolate=()
  if [ "$target" = server_dispatch ] && unshare --net true 2>/dev/null; then isolate=(unshare --net); fi
  timeout $((SECONDS_PER_TARGET + 120)) "${isolate[@]}" "$BUILD/fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" \
    -print_final_stats=1 -timeout=$PER_INPUT_TIMEOUT -rss_limit_mb=$RSS_LIMIT_MB \
    -artifact_prefix="$BUILD/findings/$target-" "$work" "$ROOT/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E ' cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$last")
  if [ "$status" -eq 0 ]; then
    result="ok"
  else
    result="FAILED (exit $status, see $log)"
    failed=1
    grep -E 'FUZZ_CHECK|ERROR: |SUMMARY|Test unit written' "$log" | head -5 >&2 || true
  fi
  echo "| $target | $SECONDS_PER_TARGET | ${execs:-?} | ${rate:-?} | ${cov:-?} | ${ft:-?} | ${corp:-?} | $result |" >>"$summary"
done

cat "$summary"
exit $failed
