#!/usr/bin/env bash
# The benchmark's shell and report pieces, in a network namespace of their own:
# the raw TCP pair over loopback, the one-connection inetd, the scan client's
# summary parsing, and report.awk on a small results.csv with known answers.
#
#   bench/tests/harness_test.sh TOOLS_DIR      (as root)
set -uo pipefail
TOOLS=$(realpath "${1:?usage: harness_test.sh TOOLS_DIR}")
BENCH=$(cd "$(dirname "$0")/.." && pwd)
if [ "${BENCH_TEST_INSIDE:-}" != 1 ]; then
  BENCH_TEST_INSIDE=1 exec unshare --net -- "$0" "$@"
fi
ip link set lo up
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
passed=0
failed=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1: expected '$2', got '$3'"
  fi
}

# Raw TCP: every byte arrives, with large and with 4 KiB reads, and the
# sender ends once the receiver has everything.
for read_size in 262144 4096; do
  "$TOOLS/bench-tcp" serve 5101 10000003 &
  server=$!
  out=$("$TOOLS/bench-tcp" fetch 127.0.0.1 5101 --read-size "$read_size")
  check "bytes with $read_size-byte reads" "bytes=10000003" "${out%% *}"
  wait "$server"
  check "sender status" 0 $?
done
"$TOOLS/bench-tcp" fetch 127.0.0.1 5102 >/dev/null 2>&1 &
fetcher=$!
sleep 0.2  # the fetch retries a refused connection until the server listens
"$TOOLS/bench-tcp" serve 5102 1000
wait "$fetcher"
check "fetch before serve" 0 $?
"$TOOLS/bench-tcp" serve 5103 >/dev/null 2>&1
check "serve without size" 2 $?

# The inetd: the command runs with the connection as standard input and output.
"$TOOLS/bench-accept-exec" 5104 -- sh -c 'read line; echo "got $line"' &
server=$!
sleep 0.2
reply=$(exec 3<>/dev/tcp/127.0.0.1/5104; echo hello >&3; head -n 1 <&3)
wait "$server"
check "inetd reply" "got hello" "$reply"

# The scan client's summary: seconds from the rate where that is the more precise.
source "$BENCH/lan.sh"
source "$BENCH/cases.sh"
printf 'scan: starting\nscan: VirtualFlatbed 1200, 5100 x 7014 RGB 8-bit, 107314200 bytes in 0.27 s (394.62 MB/s) -> /x.pnm\n' >"$TMP/scan.err"
check "line summary" "107314200 0.271943" "$(scan_seconds "$TMP/scan.err")"
printf 'scan: VirtualFlatbed 1200, 5100 x 7014 RGB 8-bit, 2700000 bytes of JPEG in 0.09 s (0.03 MB/s) -> /x.jpg\n' >"$TMP/scan.err"
check "slow summary" "2700000 0.090000" "$(scan_seconds "$TMP/scan.err")"
check "image bytes at 1200 dpi" 429256800 "$(image_bytes 1200)"
echo "wall_s=1.5 user_s=0.25 sys_s=0.5 maxrss_kb=100 status=0" >"$TMP/rec"
check "cpu of a record" 0.750000 "$(cpu_of "$TMP/rec")"

# report.awk: medians, rates, ratios and the memory and target verdicts.
cat >"$TMP/results.csv" <<'CSV'
case,dpi,lines,run,image_bytes,wire_bytes,seconds,process_seconds,server_cpu_s,client_cpu_s,server_rss_kb,server_peak_kb,client_peak_kb,other_load
tcp,600,-,1,107314200,107314200,0.05,0.06,0.01,0.02,,2600,3000,0.1
tcp,600,-,2,107314200,107314200,0.10,0.11,0.01,0.02,,2600,3000,0.1
tcp,600,-,3,107314200,107314200,0.20,0.21,0.01,0.02,,2600,3000,0.1
line,600,default,1,107314200,107314200,0.2,0.5,0.05,0.2,19000,20000,8000,0.5
line,600,default,2,107314200,107314200,0.3,0.6,0.05,0.2,19000,22500,8000,0.5
line,600,default,3,107314200,107314200,0.4,0.7,0.05,0.2,19000,20000,8000,0.5
sane,600,-,1,107314200,107314200,1.0,1.0,0.2,0.1,,6000,6000,0.2
CSV
report=$(awk -F, -f "$BENCH/report.awk" "$TMP/results.csv")
row=$(grep -F '| remote, line | 600 | default 68 |' <<<"$report" | head -n 1)
check "line median seconds" "0.300" "$(cut -d'|' -f6 <<<"$row" | tr -d ' ')"
check "line MB/s" "357.7" "$(cut -d'|' -f8 <<<"$row" | tr -d ' ')"
check "line best MB/s" "536.6" "$(cut -d'|' -f9 <<<"$row" | tr -d ' ')"
check "line x raw TCP" "0.33" "$(cut -d'|' -f11 <<<"$row" | tr -d ' ')"
check "line x SANE" "3.33" "$(cut -d'|' -f12 <<<"$row" | tr -d ' ')"
check "server peak is the largest" "22.0" "$(cut -d'|' -f16 <<<"$row" | tr -d ' ')"
memory=$(grep -F '| remote, line | 600 | default 68 | 0.99 |' <<<"$report")
check "peak beyond before + 2 blocks (19000 + 2 x 1016 KiB)" "no" "$(cut -d'|' -f9 <<<"$memory" | tr -d ' ')"
check "5 x SANE verdict" "no" "$(grep -F "5 x SANE's" <<<"$report" | cut -d'|' -f4 | tr -d ' ')"
check "raw TCP verdict" "no" "$(grep -F '60 % of raw TCP' <<<"$report" | cut -d'|' -f4 | tr -d ' ')"

# The marginal time per MB and file mode apart from its JPEG.
cat >>"$TMP/results.csv" <<'CSV'
line,300,default,1,26828550,26828550,0.05,0.3,0.01,0.05,19000,20000,8000,0.5
line,1200,default,1,429256800,429256800,1.0,1.3,0.2,0.5,19000,20000,8000,0.5
file,600,-,1,107314200,2700000,0.06,0.3,0.05,0.01,19000,19000,5000,0.5
file,600,-,2,107314200,2700000,0.07,0.3,0.05,0.01,19000,19000,5000,0.5
file,600,-,3,107314200,2700000,0.08,0.3,0.05,0.01,19000,19000,5000,0.5
local-file,600,-,1,107314200,2700000,0.05,0.3,,0.05,,,5000,0.5
CSV
report=$(awk -F, -f "$BENCH/report.awk" "$TMP/results.csv")
marginal=$(grep -F '| the same, marginal' <<<"$report")
check "marginal ms/MB" "3.11 ms/MB from 300 to 600 dpi, 2.17 from 600 to 1200 (-30.0 %)" \
  "$(cut -d'|' -f3 <<<"$marginal" | sed 's/^ //; s/ $//')"
check "marginal verdict" "no" "$(cut -d'|' -f4 <<<"$marginal" | tr -d ' ')"
file=$(grep -F '| 600 dpi file mode apart from JPEG encoding (50.0 ms)' <<<"$report")
check "file transfer apart from the encoding" \
  "20.0 ms for 2.7 MB of JPEG (135 MB/s on the wire); 5366 MB/s of image = 50.0 x SANE, 500 % of raw TCP" \
  "$(cut -d'|' -f3 <<<"$file" | sed 's/^ //; s/ $//')"
check "file verdict" "yes" "$(cut -d'|' -f4 <<<"$file" | tr -d ' ')"

# The SANE bridge against scanimage on the same device: medians, within 5 %.
cat >>"$TMP/results.csv" <<'CSV'
bridge,600,-,1,107314200,107314200,0.102,0.102,,0.05,,,8000,0.1
bridge,600,-,2,107314200,107314200,0.106,0.106,,0.05,,,8000,0.1
scanimage,600,-,1,107314200,107314200,0.100,0.100,,0.05,,,5000,0.1
bridge,1200,-,1,429256800,429256800,0.5,0.5,,0.2,,,8000,0.1
scanimage,1200,-,1,429256800,429256800,0.4,0.4,,0.2,,,5000,0.1
CSV
report=$(awk -F, -f "$BENCH/report.awk" "$TMP/results.csv")
check "bridge row" "1" "$(grep -c -F '| local, SANE bridge | 600 | - | 2 | 0.104 |' <<<"$report")"
check "bridge verdicts" "yes no" "$(grep -F 'the SANE bridge within 5 %' <<<"$report" | cut -d'|' -f4 | tr -d ' ' | xargs)"

# Two widths (the arch column; the files above have none and are native): the
# i386 rows follow their native ones under their own label, against the same
# raw TCP and SANE, with verdicts of their own and a table of both widths.
{
  head -n 1 "$TMP/results.csv" | sed 's/$/,arch/'
  tail -n +2 "$TMP/results.csv" | sed 's/$/,native/'
  cat <<'CSV'
line,600,default,1,107314200,107314200,0.5,0.8,0.05,0.3,15000,16000,6000,0.5,i386
line,600,default,2,107314200,107314200,0.6,0.9,0.05,0.3,15000,17000,6000,0.5,i386
file,600,-,1,107314200,2700000,0.09,0.3,0.05,0.01,15000,15000,4000,0.5,i386
CSV
} >"$TMP/widths.csv"
report=$(awk -F, -f "$BENCH/report.awk" "$TMP/widths.csv")
rows=$(grep -F -A 1 '| remote, line | 600 | default 68 |' <<<"$report" | head -n 2)
check "native row unchanged" "357.7" "$(head -n 1 <<<"$rows" | cut -d'|' -f8 | tr -d ' ')"
check "i386 row follows its native row" "remote, line (i386)|600|default 68|2|0.550" \
  "$(tail -n 1 <<<"$rows" | cut -d'|' -f2-6 | sed 's/ *| */|/g; s/^ //; s/ $//')"
check "i386 x raw TCP and x SANE" "0.18 1.82" "$(tail -n 1 <<<"$rows" | awk -F'|' '{ print $11 + 0, $12 + 0 }')"
check "i386 file label" "1" "$(grep -c -F '| remote, file (JPEG, i386) | 600 | - |' <<<"$report")"
side=$(sed -n '/^## Native and i386 side by side/,/^## Time/p' <<<"$report" | grep -F '| remote, line | 600 | default 68 |')
check "side by side: MB/s of both, ratio, server peaks" "357.7 195.1 0.55 22.0 16.6" \
  "$(awk -F'|' '{ print $5, $6, $7, $10, $11 }' <<<"$side" | tr -s ' ' | sed 's/^ //; s/ $//')"
check "i386 5 x SANE verdict" "| i386: 600 dpi: at least 5 x SANE's MB/s | 195.1 MB/s = 1.82 x SANE (107.3 MB/s) | no |" \
  "$(grep -F "i386: 600 dpi: at least 5 x SANE" <<<"$report")"
check "i386 server memory verdict" "yes" \
  "$(grep -F '| i386: server peak RSS within before + 2 blocks | 1 of 1' <<<"$report" | cut -d'|' -f4 | tr -d ' ')"

# LAN segments: the i386 system's PCs have the same names and addresses as the
# native ones on a bridge of their own, so each DESK1 reaches its own SCANHOST.
trap 'lan_down; rm -rf "$TMP"' EXIT
lan_up
for segment in "" i386; do
  lan_add_pc SCANHOST "$TMP/lan/SCANHOST$segment" 1 "$segment"
  lan_add_pc DESK1 "$TMP/lan/DESK1$segment" 2 "$segment"
done
check "host name on a segment" DESK1 "$(in_pc DESK1-i386 hostname)"
in_pc SCANHOST "$TOOLS/bench-tcp" serve 5105 1000 &
native_server=$!
in_pc SCANHOST-i386 "$TOOLS/bench-tcp" serve 5105 2000 &
i386_server=$!
if wait_listening SCANHOST 5105 && wait_listening SCANHOST-i386 5105; then
  check "native DESK1 reaches the native SCANHOST" bytes=1000 \
    "$(in_pc DESK1 "$TOOLS/bench-tcp" fetch "$LAN_SUBNET.1" 5105 | cut -d' ' -f1)"
  check "i386 DESK1 reaches the i386 SCANHOST" bytes=2000 \
    "$(in_pc DESK1-i386 "$TOOLS/bench-tcp" fetch "$LAN_SUBNET.1" 5105 | cut -d' ' -f1)"
else
  check "both servers listen" yes no
fi
kill "$native_server" "$i386_server" 2>/dev/null
wait "$native_server" "$i386_server" 2>/dev/null
lan_down

echo "harness: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
