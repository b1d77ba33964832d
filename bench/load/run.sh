#!/usr/bin/env bash
# Load benchmark of the whole gateway: `xspd --demo` answering QX_Get
# envelopes beside nginx serving the same 10-row answer as a static file,
# in one run.
#
#   bench/load/run.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR holds bin/xspd and bin/xsphub (default: build); SECONDS is the
# length of each timed run (default 10). wrk posts the envelopes through
# post.lua, which also counts answers that are not a success envelope.
#
# Runs, in order:
#   1. 10,000 then 190,000 more 10-row QX_Get requests at 32 connections,
#      with xspd's resident memory after 10,000 and after 200,000;
#   2. timed runs at 32 and 256 connections of the 10-row QX_Get, the
#      1,000-row QX_Get, and nginx's static copy of the 10-row answer.
# Prints requests per second, p50 and p99 latency, errors, resident memory,
# the ratios to nginx and the targets. With at least four cores xspd and
# nginx share two cores and wrk runs on two others; otherwise the figures
# are unpinned and said to be. Settings for the server under test come
# from the environment (XSP_HTTP_MODE, XSP_HTTP_THREADS, XSP_TRACE, ...).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
source "$here/../lib.sh"
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
xspd_bin=$build/bin/xspd
[[ -x $xspd_bin ]] || { echo "no $xspd_bin; build the targets xspd and xsphub first" >&2; exit 2; }
[[ -x $build/bin/xsphub ]] || { echo "no $build/bin/xsphub; build the target xsphub first" >&2; exit 2; }
for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "nginx is not installed" >&2; exit 2; }

work=$(mktemp -d)
xspd_pid=""
nginx_pid=""
cleanup() {
  if [[ -n $xspd_pid ]]; then kill -TERM "$xspd_pid" 2>/dev/null || true; wait "$xspd_pid" 2>/dev/null || true; fi
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT


choose_pinning "xspd and nginx"

# --- xspd on the demo store -------------------------------------------------
"${pin_server[@]}" "$xspd_bin" --demo --port 0 --dir "$work/xsp-demo/html" --hub-store "$work/xsp-demo/hubs" \
  >"$work/xspd.out" 2>"$work/xspd.err" &
xspd_pid=$!
for _ in $(seq 200); do grep -q '^listening on' "$work/xspd.out" 2>/dev/null && break; sleep 0.05; done
base=$(sed -n 's/^listening on \(http:[^ ]*\)$/\1/p' "$work/xspd.out")
[[ -n $base ]] || { echo "xspd did not start:" >&2; cat "$work/xspd.out" "$work/xspd.err" >&2; exit 1; }
soap_url="${base}soap"

envelope() {
  printf '<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' "$1"
}
# Ten processes of one system; about a thousand processor samples (the last
# 63 quarter hours of four systems' four processors).
envelope '<QX_Get><object>OS_Process</object><afilter>System_Name;EQ;WEB01:LZ</afilter></QX_Get>' >"$work/get10.xml"
envelope '<QX_Get><object>OS_CPU</object><history>Y</history><afilter>Timestamp;GE;1261221081500000</afilter></QX_Get>' \
  >"$work/get1000.xml"

mkdir -p "$work/www"
chmod 755 "$work" "$work/www"  # nginx workers may run as another user
curl -sf -X POST -H 'Content-Type: text/xml' --data-binary @"$work/get10.xml" -o "$work/www/answer.xml" "$soap_url" ||
  { echo "xspd does not answer the 10-row QX_Get" >&2; exit 1; }
curl -sf -X POST -H 'Content-Type: text/xml' --data-binary @"$work/get1000.xml" -o "$work/answer1000.xml" "$soap_url" ||
  { echo "xspd does not answer the 1000-row QX_Get" >&2; exit 1; }
chmod 644 "$work/www/answer.xml"
rows10=$(grep -o '<ROW>' "$work/www/answer.xml" | wc -l)
rows1000=$(grep -o '<ROW>' "$work/answer1000.xml" | wc -l)
bytes10=$(wc -c <"$work/www/answer.xml")
bytes1000=$(wc -c <"$work/answer1000.xml")
grep -q 'SOAP-CHK:Success' "$work/www/answer.xml" || { echo "the 10-row answer is a fault:" >&2; cat "$work/www/answer.xml" >&2; exit 1; }

# --- nginx with the same bytes ------------------------------------------------
start_nginx "$work" answer.xml

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

to_ms() {  # wrk latency (e.g. 812.00us, 1.20ms, 2.00s) in milliseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u);
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000;
    printf "%.3f", n }'
}

# load LABEL URL CONNECTIONS BODY_FILE LIMIT -> sets rps p50 p99 errors requests
# With a LIMIT, wrk runs until its threads have answered that many requests.
load() {
  local label=$1 url=$2 conns=$3 body=$4 limit=$5 duration out wrk_pid
  local done_dir=$work/done-$label-$conns
  mkdir -p "$done_dir"
  duration=$([[ $limit -gt 0 ]] && echo 600s || echo "${seconds}s")
  XSP_BENCH_BODY=$body XSP_BENCH_MARKER='SOAP-CHK:Success' XSP_BENCH_LIMIT=$limit XSP_BENCH_THREADS=2 \
    XSP_BENCH_DONE_DIR=$done_dir \
    "${pin_wrk[@]}" wrk -t2 -c"$conns" -d"$duration" --timeout 10s --latency -s "$here/post.lua" "$url" \
    >"$work/wrk-$label-$conns.txt" &
  wrk_pid=$!
  if (( limit > 0 )); then
    while kill -0 "$wrk_pid" 2>/dev/null && (( $(ls "$done_dir" | wc -l) < 2 )); do sleep 0.1; done
    kill -INT "$wrk_pid" 2>/dev/null || true
  fi
  wait "$wrk_pid" || true
  out=$(cat "$work/wrk-$label-$conns.txt")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  p50=$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  local socket non2xx bad
  socket=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  bad=$(awk '/^bad answers:/ {print $3}' <<<"$out")
  error_detail=$(awk '/Socket errors:/ {gsub(",", ""); printf "connect %s, read %s, write %s, timeout %s; ", $4, $6, $8, $10}' <<<"$out")
  error_detail="${error_detail}non-2xx ${non2xx:-0}, not a success envelope ${bad:-0}"
  # An answer that is not a success envelope counts once, whatever its
  # status.
  errors=$(( ${socket:-0} + ${bad:-0} ))
  (( ${bad:-0} == 0 )) && errors=$(( errors + ${non2xx:-0} ))
  return 0
}

echo "gateway load: xspd --demo vs nginx (static copy of the 10-row answer), ${seconds}s per timed run"
echo "$placement; HTTP mode ${XSP_HTTP_MODE:-default}"
# Other work on the machine skews every figure; say how busy it was.
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo "10-row answer: $rows10 rows, $bytes10 bytes; 1000-row answer: $rows1000 rows, $bytes1000 bytes"

rss_start=$(rss_kb "$xspd_pid")
load warm10k "$soap_url" 32 "$work/get10.xml" 10000
warm_errors=$errors; done10k=$requests
rss_10k=$(rss_kb "$xspd_pid")
load warm190k "$soap_url" 32 "$work/get10.xml" 190000
warm_errors=$(( warm_errors + errors )); done200k=$(( done10k + requests ))
rss_200k=$(rss_kb "$xspd_pid")
echo "xspd resident memory: ${rss_start} KiB at start, ${rss_10k} KiB after ${done10k} requests," \
  "${rss_200k} KiB after ${done200k} requests (growth $(( rss_200k - rss_10k )) KiB; errors ${warm_errors})"

printf "%-16s %6s %10s %10s %10s %8s %10s %10s\n" run conns req/s p50_ms p99_ms errors rss0_kb rss1_kb
declare -A result
details=()
for conns in 32 256; do
  for name in xsp10 xsp1000 nginx10; do
    case $name in
      xsp10) url=$soap_url; body=$work/get10.xml; pid=$xspd_pid ;;
      xsp1000) url=$soap_url; body=$work/get1000.xml; pid=$xspd_pid ;;
      nginx10) url=$nginx_url; body=""; pid=$nginx_pid ;;
    esac
    before=$(rss_kb "$pid")
    load "$name" "$url" "$conns" "$body" 0
    after=$(rss_kb "$pid")
    printf "%-16s %6s %10s %10s %10s %8s %10s %10s\n" "$name" "$conns" "$rps" "$p50" "$p99" "$errors" "$before" "$after"
    (( errors == 0 )) || details+=("$name at $conns connections: $error_detail")
    result[$name-$conns]=$rps
    result[$name-$conns-p99]=$p99
    result[$name-$conns-errors]=$errors
  done
done

for line in "${details[@]}"; do echo "errors of $line"; done
echo "machine load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
verdict() { awk -v ok="$1" 'BEGIN { print (ok ? "met" : "MISSED") }'; }
for conns in 32 256; do
  ratio=$(awk -v a="${result[xsp10-$conns]}" -v b="${result[nginx10-$conns]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
  ratio1000=$(awk -v a="${result[xsp1000-$conns]}" -v b="${result[nginx10-$conns]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
  echo "ratio to nginx at $conns connections: 10-row $ratio, 1000-row $ratio1000"
  result[ratio-$conns]=$ratio
done
growth=$(( rss_200k - rss_10k ))
echo "target: 10-row QX_Get >= 0.3 of nginx at 32 connections: ${result[ratio-32]} ->" \
  "$(verdict "$(awk -v r="${result[ratio-32]}" 'BEGIN { print (r >= 0.3) }')")"
echo "target: 10-row p99 < 10 ms at 32 connections: ${result[xsp10-32-p99]} ms ->" \
  "$(verdict "$(awk -v p="${result[xsp10-32-p99]}" 'BEGIN { print (p < 10) }')")"
errors256=$(( ${result[xsp10-256-errors]} + ${result[xsp1000-256-errors]} ))
echo "target: no errors at 256 connections: $errors256 ->" "$(verdict "$(( errors256 == 0 ))")"
echo "target: memory after 200,000 within 10 MB of after 10,000: ${growth} KiB ->" \
  "$(verdict "$(( growth <= 10240 ))")"
