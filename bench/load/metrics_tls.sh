#!/usr/bin/env bash
# What the counters and TLS cost: the 10-row QX_Get of bench/load against
# three xspd servers on one demo store, side by side in interleaved rounds
# (each round runs all three, in an order that turns from round to round,
# so that drift of the machine falls on all alike):
#   off    XSP_METRICS=off: nothing counted
#   on     the counters on (the default), plain HTTP
#   tls    the counters on, over TLS (a throw-away certificate; wrk keeps
#          its connections, so the figure is the cost of the record layer,
#          the handshakes being few)
# Prints each round, the medians, the counters' loss (target: at most 3%)
# and the ratio of TLS to plain HTTP.
#
#   bench/load/metrics_tls.sh [BUILD_DIR] [SECONDS] [ROUNDS] [CONNECTIONS]
#
# Defaults: build, 5 seconds, 6 rounds, 64 connections. Needs wrk, curl and
# openssl (scripts/install-deps.sh --bench). Run by hand, never by the tests.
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
require_tools wrk curl openssl

start_workspace
choose_pinning "xspd"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

start_xspd() {  # start_xspd NAME [VAR=value...] -> prints the SOAP URL
  local name=$1 base=""
  shift
  env XSP_ACCESS_LOG= "$@" "${pin_server[@]}" "$xspd_bin" --demo --port 0 --dir "$work/xsp-demo/html" \
    --hub-store "$work/xsp-demo/hubs" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=("$!")
  base=$(wait_announced "xspd $name" "$work/$name.out" "$work/$name.err") || exit 1
  echo "${base}soap"
}

printf '<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' \
  '<QX_Get><object>OS_Process</object><afilter>System_Name;EQ;WEB01:LZ</afilter></QX_Get>' >"$work/get10.xml"

# The first server makes the demo store; the others serve the same one.
off_url=$(start_xspd off XSP_METRICS=off)
on_url=$(start_xspd on)
tls_url=$(start_xspd tls XSP_TLS_CERT="$work/cert.pem" XSP_TLS_KEY="$work/key.pem")
for url in "$off_url" "$on_url" "$tls_url"; do
  curl -sf --cacert "$work/cert.pem" -X POST -H 'Content-Type: text/xml' --data-binary @"$work/get10.xml" "$url" |
    grep -q 'SOAP-CHK:Success' || { echo "no success answer from $url" >&2; exit 1; }
done

rate() {  # rate URL -> requests per second
  XSP_BENCH_BODY=$work/get10.xml XSP_BENCH_MARKER='SOAP-CHK:Success' \
    "${pin_wrk[@]}" wrk -t2 -c"$conns" -d"${seconds}s" --timeout 10s -s "$here/post.lua" "$1" |
    awk '/^Requests\/sec:/ {printf "%.0f", $2}'
}

echo "counters and TLS benchmark: 10-row QX_Get, $conns connections, ${seconds}s runs, $rounds rounds; $placement"
names=(off on tls)
urls=("$off_url" "$on_url" "$tls_url")
declare -A rates
for ((r = 0; r < rounds; ++r)); do
  line="round $((r + 1)):"
  for ((k = 0; k < 3; ++k)); do
    i=$(((r + k) % 3))
    v=$(rate "${urls[$i]}")
    rates[${names[$i]}]+="$v "
    line+=" ${names[$i]} $v/s"
  done
  echo "$line"
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# shellcheck disable=SC2086  # the lists are numbers separated by spaces
off=$(median ${rates[off]}) on=$(median ${rates[on]}) tls=$(median ${rates[tls]})
awk -v off="$off" -v on="$on" -v tls="$tls" 'BEGIN {
  loss = off > 0 ? (off - on) * 100 / off : 0
  printf "median: counters off %.0f/s, on %.0f/s, loss %.1f%% (target at most 3%%: %s)\n",
         off, on, loss, loss <= 3 ? "met" : "MISSED"
  printf "median: TLS %.0f/s against plain HTTP %.0f/s: %.2f of plain\n", tls, on, (on > 0 ? tls / on : 0) }'
curl -sf "${on_url%soap}_xsp/metrics" | grep '^xsp_requests_total' || true
