#!/usr/bin/env bash
# What the access log costs: the 10-row QX_Get of bench/load against two
# xspd servers on one demo store, one without an access log and one writing
# every request to a file (XSP_ACCESS_LOG, sample 1), in interleaved A/B
# rounds (each round runs both, in alternating order) so that drift of the
# machine falls on both alike. Prints each round, the medians and the loss.
#
#   bench/load/access_log.sh [BUILD_DIR] [SECONDS] [ROUNDS] [CONNECTIONS]
#
# Defaults: build, 5 seconds, 6 rounds, 64 connections. Needs wrk and curl
# (scripts/install-deps.sh --bench). Run by hand, never by the tests.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
source "$here/../lib.sh"
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-5}
rounds=${3:-6}
conns=${4:-64}
xspd_bin=$build/bin/xspd
[[ -x $xspd_bin ]] || { echo "no $xspd_bin" >&2; exit 2; }
require_tools wrk curl

start_workspace
choose_pinning "xspd"

start_xspd() {  # start_xspd NAME [VAR=value...] -> prints the SOAP URL
  local name=$1 base=""
  shift
  env "$@" "${pin_server[@]}" "$xspd_bin" --demo --port 0 --dir "$work/xsp-demo/html" \
    --hub-store "$work/xsp-demo/hubs" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=("$!")
  base=$(wait_announced "xspd $name" "$work/$name.out" "$work/$name.err") || exit 1
  echo "${base}soap"
}

printf '<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' \
  '<QX_Get><object>OS_Process</object><afilter>System_Name;EQ;WEB01:LZ</afilter></QX_Get>' >"$work/get10.xml"

# The first server makes the demo store; the second serves the same one.
off_url=$(start_xspd off XSP_ACCESS_LOG=)
on_url=$(start_xspd on XSP_ACCESS_LOG="$work/access.log" XSP_ACCESS_LOG_SAMPLE=1)
for url in "$off_url" "$on_url"; do
  curl -sf -X POST -H 'Content-Type: text/xml' --data-binary @"$work/get10.xml" "$url" | grep -q 'SOAP-CHK:Success' ||
    { echo "no success answer from $url" >&2; exit 1; }
done

rate() {  # rate URL -> requests per second
  XSP_BENCH_BODY=$work/get10.xml XSP_BENCH_MARKER='SOAP-CHK:Success' \
    "${pin_wrk[@]}" wrk -t2 -c"$conns" -d"${seconds}s" --timeout 10s -s "$here/post.lua" "$1" |
    awk '/^Requests\/sec:/ {printf "%.0f", $2}'
}

echo "access log benchmark: 10-row QX_Get, $conns connections, ${seconds}s runs, $rounds rounds; $placement"
off_rates=() on_rates=()
for ((r = 1; r <= rounds; ++r)); do
  if ((r % 2)); then a=$(rate "$off_url"); b=$(rate "$on_url"); else b=$(rate "$on_url"); a=$(rate "$off_url"); fi
  off_rates+=("$a")
  on_rates+=("$b")
  printf 'round %d: off %s/s, on %s/s\n' "$r" "$a" "$b"
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
off=$(median "${off_rates[@]}")
on=$(median "${on_rates[@]}")
lines=$(wc -l <"$work/access.log")
awk -v off="$off" -v on="$on" -v lines="$lines" 'BEGIN {
  loss = off > 0 ? (off - on) * 100 / off : 0
  printf "median: off %.0f/s, on %.0f/s, loss %.1f%% (target < 5%%: %s); %d lines written\n",
         off, on, loss, loss < 5 ? "met" : "MISSED", lines }'
