#!/usr/bin/env bash
# Load benchmark of the whole gateway, side by side in one run with what a
# user would run instead:
#   nginx     nginx serving xspd's own answer bytes as static files;
#   baseline  bench/baseline: a plain thread-per-connection socket service
#             running the same SQL with the same SQLite calls on a copy of
#             the same hub database and writing the same answer bytes;
#   gsoap     bench/gsoap_baseline: a thread-per-connection gSOAP service
#             running the same SQL on another copy of the hub database and
#             returning the rows as gSOAP structures (other bytes, the same
#             rows and values);
#   xspd      `xspd --demo` answering bench/load's QX_Get envelopes;
#   http      xspd's HTTP layer alone (bench/http's 2 KB server) beside
#             nginx serving the same 2 KB.
#
#   bench/load/run.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# BUILD_DIR holds bin/xspd and bench/ (default: build; build with
# XSP_BENCH=ON); SECONDS is the length of each timed run (default 5);
# ROUNDS the number of interleaved rounds (default 3): every round runs
# every case once, each round in another order of cases and servers, and
# the table shows the medians. XSP_BENCH_LONG (default 200000) is the
# length in requests of the memory run; XSP_BENCH_KEEP=DIR keeps every
# load generator's own report there.
#
# Before measuring it checks that the baseline's and the gSOAP service's SQL
# is the text xspd's trace shows for the same envelopes, that the baseline
# answers byte for byte alike and the gSOAP service with the same rows and
# values; it stops when they differ.
#
# Prints requests per second, p50 and p99 latency, errors and processor
# time per request of each case, the ratios xspd/nginx, xspd/baseline and
# xspd/gsoap,
# system calls per request (perf, when it can count them), xspd's resident
# memory over a long run and under contention (four busy loops on the
# server's cores), mixed reads and writes (every tenth request a QX_Alert
# or a QX_SQL insert) at 256 connections and at 1,000 connections with the
# count of busy (1303) faults, runs that stalled (the rate far below
# connections over mean latency: answers stopped while requests waited), the machine's load average, and each target
# as met or MISSED. With at least four cores the servers share cores 0,1
# and the load generators run on 2,3; otherwise the figures are unpinned
# and said to be. Settings for xspd come from the environment
# (XSP_HTTP_MODE, XSP_HTTP_THREADS, ...). Never part of the test command:
# it is run by hand.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
source "$here/../lib.sh"
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-5}
rounds=${3:-3}
long=${XSP_BENCH_LONG:-200000}
xspd_bin=$build/bin/xspd
baseline_bin=$build/bench/xsp_baseline_server
gsoap_bin=$build/bench/xsp_gsoap_server
http_bin=$build/bench/xsp_http_bench_server
mixload_bin=$build/bench/xsp_mixload
for bin in "$xspd_bin" "$baseline_bin" "$http_bin" "$mixload_bin"; do
  [[ -x $bin ]] || { echo "no $bin; build with -DXSP_BENCH=ON (targets xspd and bench/)" >&2; exit 2; }
done
[[ -x $gsoap_bin ]] || {
  echo "no $gsoap_bin; build with -DXSP_BENCH=ON where gSOAP is installed (scripts/install-deps.sh)" >&2
  exit 2
}
require_tools wrk curl sqlite3
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "nginx is not installed" >&2; exit 2; }
# A thousand connections need two thousand descriptors on each side.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
busy_pids=()
cleanup() {
  local pid
  if [[ -n ${XSP_BENCH_KEEP:-} ]]; then
    mkdir -p "$XSP_BENCH_KEEP" && cp "$work"/wrk-*.txt "$work"/mix-*.txt "$XSP_BENCH_KEEP"/ 2>/dev/null || true
  fi
  for pid in "${busy_pids[@]}" "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  # A load generator still running when the script stops early (an
  # interrupt, a failed check) goes too.
  pkill -TERM -P $$ 2>/dev/null || true
  for pid in "${busy_pids[@]}" "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

choose_pinning "every server"
clk_tck=$(getconf CLK_TCK)

# wait_listening OUTFILE -> prints the base address the server announced.
wait_listening() {
  local base=""
  for _ in $(seq 200); do
    base=$(sed -n 's/^listening on \(http:[^ ]*\)$/\1/p' "$1" 2>/dev/null)
    [[ -n $base ]] && break
    sleep 0.05
  done
  echo "$base"
}

start_xspd() {  # start_xspd NAME [xspd options...] -> sets xspd_pid, soap_url
  local name=$1
  shift
  "${pin_server[@]}" "$xspd_bin" --demo --port 0 --dir "$work/xsp-demo/html" --hub-store "$work/xsp-demo/hubs" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  xspd_pid=$!
  pids+=("$xspd_pid")
  local base
  base=$(wait_listening "$work/$name.out")
  [[ -n $base ]] || { echo "xspd did not start:" >&2; cat "$work/$name.out" "$work/$name.err" >&2; exit 1; }
  soap_url="${base}soap"
}
stop_pid() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

envelope() {
  printf '<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' "$1"
}
# Ten processes of one system; about a thousand processor samples (the last
# 63 quarter hours of four systems' four processors).
envelope '<QX_Get><object>OS_Process</object><afilter>System_Name;EQ;WEB01:LZ</afilter></QX_Get>' >"$work/get10.xml"
envelope '<QX_Get><object>OS_CPU</object><history>Y</history><afilter>Timestamp;GE;1261221081500000</afilter></QX_Get>' \
  >"$work/get1000.xml"
# The writes of the mixed load: an alert and a status row through QX_SQL.
envelope '<QX_Alert><name>XLZ_CPU_Busy</name><source>WEB01:LZ</source></QX_Alert>' >"$work/alert.xml"
envelope '<QX_SQL><table>Q9SRV.TSITSTSH</table><sql>INSERT INTO Q9SRV.TSITSTSH (SITNAME, ORIGINNODE, DELTASTAT, LCLTMSTMP) VALUES ("XLZ_CPU_Busy", "WEB02:LZ", "Y", "1261221234500000")</sql></QX_SQL>' \
  >"$work/insert.xml"

post() { curl -sf -X POST -H 'Content-Type: text/xml' --data-binary @"$2" -o "$3" "$1"; }

# --- the reference answers and SQL, from a tracing xspd ----------------------
mkdir -p "$work/www"
chmod 755 "$work" "$work/www"  # nginx workers may run as another user
start_xspd reference --trace 0xbf
post "$soap_url" "$work/get10.xml" "$work/www/answer10.xml" || { echo "xspd does not answer the 10-row QX_Get" >&2; exit 1; }
post "$soap_url" "$work/get1000.xml" "$work/www/answer1000.xml" || { echo "xspd does not answer the 1000-row QX_Get" >&2; exit 1; }
stop_pid "$xspd_pid"
for n in 10 1000; do
  grep -q 'SOAP-CHK:Success' "$work/www/answer$n.xml" ||
    { echo "the $n-row answer is a fault:" >&2; cat "$work/www/answer$n.xml" >&2; exit 1; }
done
sed -n 's/.* runs as \[\(SELECT .*FROM "XLZ\.\(PROCESS\|CPU\$HIST\)".*\)\]$/\1/p' "$work/reference.err" | sort -u >"$work/xspd.sql"
"$baseline_bin" --print-sql | sort -u >"$work/baseline.sql"
cmp -s "$work/xspd.sql" "$work/baseline.sql" ||
  { echo "the baseline's SQL is not the gateway's:" >&2; diff "$work/xspd.sql" "$work/baseline.sql" >&2; exit 1; }
cp "$work/www/answer10.xml" "$work/www/answer.xml"
chmod 644 "$work/www/"*.xml
rows10=$(grep -o '<ROW>' "$work/www/answer10.xml" | wc -l)
rows1000=$(grep -o '<ROW>' "$work/www/answer1000.xml" | wc -l)
bytes10=$(wc -c <"$work/www/answer10.xml")
bytes1000=$(wc -c <"$work/www/answer1000.xml")

# --- the servers ----------------------------------------------------------------
# Every client of a benchmark comes from one loopback address: the HTTP
# layer's per-client connection limit must not refuse the 1,000-connection run.
export XSP_HTTP_MAX_CONNECTIONS_PER_CLIENT=${XSP_HTTP_MAX_CONNECTIONS_PER_CLIENT:-1100}
# The baseline reads its own copy of the hub file, taken while no gateway
# has it open.
sqlite3 "$work/xsp-demo/hubs/HUB_DEMO.db" ".backup '$work/baseline.db'"
"${pin_server[@]}" "$baseline_bin" --db "$work/baseline.db" >"$work/baseline.out" 2>"$work/baseline.err" &
baseline_pid=$!
pids+=("$baseline_pid")
baseline_url="$(wait_listening "$work/baseline.out")soap"
[[ $baseline_url != soap ]] || { echo "the baseline did not start:" >&2; cat "$work/baseline.err" >&2; exit 1; }
for n in 10 1000; do
  post "$baseline_url" "$work/get$n.xml" "$work/baseline$n.xml" || { echo "the baseline does not answer" >&2; exit 1; }
  cmp -s "$work/baseline$n.xml" "$work/www/answer$n.xml" ||
    { echo "the baseline's $n-row answer differs from xspd's:" >&2; cmp "$work/baseline$n.xml" "$work/www/answer$n.xml" >&2; exit 1; }
done

# row_values ANSWER: the answer's rows as lines, "ROW" where a row begins
# and NAME=VALUE for each element holding text (namespace prefixes,
# attributes and entity references taken away), so that answers in other
# bytes compare by their rows and values.
row_values() {
  grep -oE '<([A-Za-z_-]+:)?ROW>|<([A-Za-z_-]+:)?[A-Za-z_]+( [^>]*)?(/>|>[^<]*</[^>]*>)' "$1" |
    sed -E -e 's/^<([A-Za-z_-]+:)?ROW>$/ROW/' -e 's/^<([A-Za-z_-]+:)?([A-Za-z_]+)( [^>]*)?\/>$/\2=/' \
      -e 's/^<([A-Za-z_-]+:)?([A-Za-z_]+)[^>]*>([^<]*)<.*$/\2=\3/' \
      -e 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g'
}
# The gSOAP service reads a copy of its own, taken while no gateway has the
# hub file open.
sqlite3 "$work/xsp-demo/hubs/HUB_DEMO.db" ".backup '$work/gsoap.db'"
"$gsoap_bin" --print-sql | sort -u >"$work/gsoap.sql"
cmp -s "$work/xspd.sql" "$work/gsoap.sql" ||
  { echo "the gSOAP service's SQL is not the gateway's:" >&2; diff "$work/xspd.sql" "$work/gsoap.sql" >&2; exit 1; }
"${pin_server[@]}" "$gsoap_bin" --db "$work/gsoap.db" >"$work/gsoap.out" 2>"$work/gsoap.err" &
gsoap_pid=$!
pids+=("$gsoap_pid")
gsoap_url="$(wait_listening "$work/gsoap.out")soap"
[[ $gsoap_url != soap ]] || { echo "the gSOAP service did not start:" >&2; cat "$work/gsoap.err" >&2; exit 1; }
for n in 10 1000; do
  post "$gsoap_url" "$work/get$n.xml" "$work/gsoap$n.xml" || { echo "the gSOAP service does not answer" >&2; exit 1; }
  row_values "$work/www/answer$n.xml" >"$work/xspd$n.values"
  row_values "$work/gsoap$n.xml" >"$work/gsoap$n.values"
  if ! grep -q '^ROW$' "$work/gsoap$n.values" || ! cmp -s "$work/xspd$n.values" "$work/gsoap$n.values"; then
    echo "the gSOAP service's $n-row answer holds other rows than xspd's:" >&2
    diff "$work/xspd$n.values" "$work/gsoap$n.values" | head -20 >&2
    exit 1
  fi
done
gsoap_bytes10=$(wc -c <"$work/gsoap10.xml")
gsoap_bytes1000=$(wc -c <"$work/gsoap1000.xml")

"$http_bin" --write "$work/www/doc.xml"
chmod 644 "$work/www/doc.xml"
XSP_HTTP_PORT=0 XSP_HTTP_IO_THREADS=${XSP_HTTP_IO_THREADS:-2} \
  "${pin_server[@]}" "$http_bin" >"$work/http.out" 2>&1 &
http_pid=$!
pids+=("$http_pid")
http_url="$(wait_listening "$work/http.out")bench/doc.xml"
[[ $http_url != bench/doc.xml ]] || { echo "the HTTP layer's server did not start:" >&2; cat "$work/http.out" >&2; exit 1; }

start_nginx "$work" answer.xml
pids+=("$nginx_pid")
start_xspd xspd

# --- measuring ------------------------------------------------------------------
# Processes of a server: itself and its children (nginx's workers).
tree() { echo "$1" $(pgrep -P "$1" || true); }
rss_kb() {
  local total=0 pid
  for pid in $(tree "$1"); do total=$(( total + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0) )); done
  echo "$total"
}
threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
cpu_ticks() {  # user and system time of a server and its children, in clock ticks
  local total=0 pid
  for pid in $(tree "$1"); do
    total=$(( total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0) ))
  done
  echo "$total"
}

to_ms() {  # wrk latency (e.g. 812.00us, 1.20ms, 2.00s) in milliseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u);
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000;
    printf "%.3f", n }'
}

# load LABEL URL CONNECTIONS BODY_FILE MARKER LIMIT -> sets rps p50 p99
# errors requests error_detail flow. BODY_FILE empty: GET. MARKER: text every good
# answer holds (empty: any 2xx). With a LIMIT, wrk runs until its threads
# have answered that many requests; else for SECONDS. wrk's report stays in
# WORK/wrk-LABEL-CONNECTIONS.txt (also when load runs in the background).
load() {
  local label=$1 url=$2 conns=$3 body=$4 marker=$5 limit=$6 duration out wrk_pid
  local done_dir=$work/done-$label-$conns report=$work/wrk-$label-$conns.txt
  rm -rf "$done_dir"
  mkdir -p "$done_dir"
  duration=$([[ $limit -gt 0 ]] && echo 600s || echo "${seconds}s")
  XSP_BENCH_BODY=$body XSP_BENCH_MARKER=$marker XSP_BENCH_LIMIT=$limit XSP_BENCH_THREADS=2 \
    XSP_BENCH_DONE_DIR=$done_dir \
    "${pin_wrk[@]}" wrk -t2 -c"$conns" -d"$duration" --timeout 10s --latency -s "$here/post.lua" "$url" \
    >"$report" &
  wrk_pid=$!
  if (( limit > 0 )); then
    while kill -0 "$wrk_pid" 2>/dev/null && (( $(ls "$done_dir" | wc -l) < 2 )); do sleep 0.1; done
    kill -INT "$wrk_pid" 2>/dev/null || true
  fi
  wait "$wrk_pid" || true
  out=$(cat "$report")
  rps=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  p50=$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  local socket non2xx bad
  socket=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  bad=$(awk '/^bad answers:/ {print $3}' <<<"$out")
  error_detail=$(awk '/Socket errors:/ {gsub(",", ""); printf "connect %s, read %s, write %s, timeout %s; ", $4, $6, $8, $10}' <<<"$out")
  error_detail="${error_detail}non-2xx ${non2xx:-0}, not a success answer ${bad:-0}"
  # An answer that is not a success envelope counts once, whatever its
  # status.
  errors=$(( ${socket:-0} + ${bad:-0} ))
  if (( ${bad:-0} == 0 )); then errors=$(( errors + ${non2xx:-0} )); fi
  : "${rps:=0}" "${requests:=0}"
  # Every connection keeps one request in flight, so the rate should be the
  # connections over the mean latency. wrk times only answered requests:
  # a server that stops answering keeps normal latencies while its rate
  # drops, and flow (rate over that expectation) falls far below 1. (A
  # client-bound run, nginx with the big answer, shows about 0.5; stalls
  # 0.02 to 0.17.)
  local mean
  mean=$(to_ms "$(awk '$1 == "Latency" {print $2; exit}' <<<"$out")")
  flow=$(awk -v r="$rps" -v c="$conns" -v m="$mean" 'BEGIN { printf "%.2f", (m > 0 ? r * m / 1000 / c : 0) }')
  return 0
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR] = $1} END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
verdict() { if [[ $1 == 1 ]]; then echo met; else echo MISSED; fi; }
holds() { awk "BEGIN { print ($1) ? 1 : 0 }"; }

# A case is "what connections server", run against the server's address.
case_url() {
  case $1:$2 in
    get10:nginx) echo "${nginx_base}answer10.xml" ;;
    get1000:nginx) echo "${nginx_base}answer1000.xml" ;;
    http:nginx) echo "${nginx_base}doc.xml" ;;
    http:layer) echo "$http_url" ;;
    *:baseline) echo "$baseline_url" ;;
    *:gsoap) echo "$gsoap_url" ;;
    *:xspd) echo "$soap_url" ;;
  esac
}
case_pid() {
  case $1 in
    nginx) echo "$nginx_pid" ;; baseline) echo "$baseline_pid" ;; gsoap) echo "$gsoap_pid" ;; layer) echo "$http_pid" ;;
    xspd) echo "$xspd_pid" ;;
  esac
}
case_body() {
  case $1:$2 in *:nginx | http:*) echo "" ;; get10:*) echo "$work/get10.xml" ;; get1000:*) echo "$work/get1000.xml" ;; esac
}
case_marker() { [[ $1 == http ]] && echo "</REQUEST>" || echo "SOAP-CHK:Success"; }
servers_of() { [[ $1 == http ]] && echo "nginx layer" || echo "nginx baseline gsoap xspd"; }

echo "gateway load: nginx (xspd's answer bytes as files), baseline (thread-per-connection sockets, same SQL on a copy" \
  "of the hub file), gsoap (thread-per-connection gSOAP service, same SQL on a copy of the hub file), xspd --demo;" \
  "$rounds interleaved rounds of ${seconds}s runs, medians"
echo "$placement; xspd HTTP mode ${XSP_HTTP_MODE:-default}, at most $XSP_HTTP_MAX_CONNECTIONS_PER_CLIENT connections per client"
echo "commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown), $(date -u '+%Y-%m-%d %H:%M UTC')"
# Other work on the machine skews every figure; say how busy it was.
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo "10-row answer: $rows10 rows, $bytes10 bytes; 1000-row answer: $rows1000 rows, $bytes1000 bytes;" \
  "the baseline's SQL and answers are xspd's, byte for byte; the gSOAP service's SQL is xspd's, its answers hold the" \
  "same rows and values in $gsoap_bytes10 and $gsoap_bytes1000 bytes"

# --- memory over a long run -------------------------------------------------------
rss_start=$(rss_kb "$xspd_pid")
load warm "$soap_url" 32 "$work/get10.xml" SOAP-CHK:Success 10000
warm_errors=$errors; done10k=$requests
rss_10k=$(rss_kb "$xspd_pid")
load long "$soap_url" 32 "$work/get10.xml" SOAP-CHK:Success $(( long - 10000 ))
warm_errors=$(( warm_errors + errors )); done_long=$(( done10k + requests ))
rss_long=$(rss_kb "$xspd_pid")
growth=$(( rss_long - rss_10k ))
echo "xspd resident memory: ${rss_start} KiB at start, ${rss_10k} KiB after ${done10k} requests," \
  "${rss_long} KiB after ${done_long} requests (growth ${growth} KiB; errors ${warm_errors})"

# --- interleaved rounds -------------------------------------------------------------
cases=("get10 32" "get10 256" "get1000 32" "get1000 256" "http 32" "http 256")
declare -A runs
details=()
echo
echo "each run:"
printf "  %-5s %-8s %6s %-9s %9s %9s %9s %7s %9s %6s\n" round case conns server req/s p50_ms p99_ms errors cpu_us flow
for (( round = 1; round <= rounds; round++ )); do
  n=${#cases[@]}
  for (( k = 0; k < n; k++ )); do
    read -r what conns <<<"${cases[$(( (k + round - 1) % n ))]}"
    read -ra servers <<<"$(servers_of "$what")"
    m=${#servers[@]}
    for (( j = 0; j < m; j++ )); do
      server=${servers[$(( (j + round - 1) % m ))]}
      pid=$(case_pid "$server")
      key="$what $conns $server"
      ticks0=$(cpu_ticks "$pid")
      load "$what-$server" "$(case_url "$what" "$server")" "$conns" "$(case_body "$what" "$server")" "$(case_marker "$what")" 0
      ticks1=$(cpu_ticks "$pid")
      cpu_us=$(awk -v t=$(( ticks1 - ticks0 )) -v hz="$clk_tck" -v r="$requests" 'BEGIN { printf "%.0f", (r > 0 ? t * 1e6 / hz / r : 0) }')
      stall=""
      if [[ $(holds "$flow < 0.25") == 1 ]]; then
        stall=" STALLED"
        runs[$key stalls]=$(( ${runs[$key stalls]:-0} + 1 ))
      fi
      printf "  %-5s %-8s %6s %-9s %9s %9s %9s %7s %9s %6s%s\n" "$round" "$what" "$conns" "$server" "$rps" "$p50" "$p99" "$errors" \
        "$cpu_us" "$flow" "$stall"
      runs[$key rps]+=" $rps"
      runs[$key p50]+=" $p50"
      runs[$key p99]+=" $p99"
      runs[$key cpu]+=" $cpu_us"
      runs[$key errors]=$(( ${runs[$key errors]:-0} + errors ))
      if (( errors > 0 )); then details+=("$server, $what at $conns connections, round $round: $error_detail"); fi
    done
  done
done

declare -A med
echo
echo "medians of $rounds rounds (errors: sum over the rounds):"
printf "  %-8s %6s %-9s %9s %9s %9s %7s %9s %12s %15s %12s\n" case conns server req/s p50_ms p99_ms errors cpu_us to_nginx \
  to_baseline to_gsoap
for c in "${cases[@]}"; do
  read -r what conns <<<"$c"
  for server in $(servers_of "$what"); do
    key="$what $conns $server"
    for f in rps p50 p99 cpu; do med[$key $f]=$(median <<<"${runs[$key $f]}"); done
  done
  for server in $(servers_of "$what"); do
    key="$what $conns $server"
    to_nginx="" to_baseline="" to_gsoap=""
    if [[ $server != nginx ]]; then to_nginx=$(ratio "${med[$key rps]}" "${med[$what $conns nginx rps]}"); fi
    if [[ $server == xspd ]]; then
      to_baseline=$(ratio "${med[$key rps]}" "${med[$what $conns baseline rps]}")
      to_gsoap=$(ratio "${med[$key rps]}" "${med[$what $conns gsoap rps]}")
    fi
    printf "  %-8s %6s %-9s %9s %9s %9s %7s %9s %12s %15s %12s\n" "$what" "$conns" "$server" "${med[$key rps]}" \
      "${med[$key p50]}" "${med[$key p99]}" "${runs[$key errors]}" "${med[$key cpu]}" "$to_nginx" "$to_baseline" "$to_gsoap"
  done
done
for line in "${details[@]}"; do echo "  errors of $line"; done
stalled=0
for c in "${cases[@]}"; do
  read -r what conns <<<"$c"
  for server in $(servers_of "$what"); do
    n=${runs[$what $conns $server stalls]:-0}
    if (( n > 0 )); then
      echo "  STALLED: $server, $what at $conns connections, in $n of $rounds rounds (answers stopped while" \
        "requests were in flight: the rate is far below connections / mean latency)"
      stalled=$(( stalled + n ))
    fi
  done
done

# --- system calls per request -------------------------------------------------------
echo
declare -A syscalls
# perf's window must lie inside wrk's run: at least three seconds each.
syscall_seconds=$(( seconds < 3 ? 3 : seconds ))
if perf stat -e raw_syscalls:sys_enter -o /dev/null -- true 2>/dev/null; then
  echo "system calls per request (perf stat -e raw_syscalls:sys_enter on the server's threads, 10-row answers and the" \
    "HTTP layer at 32 connections, one ${syscall_seconds}s run each):"
  for run in "get10 nginx" "get10 baseline" "get10 gsoap" "get10 xspd" "http layer"; do
    read -r what server <<<"$run"
    pid=$(case_pid "$server")
    pid_list=$(tree "$pid" | tr ' ' ',')
    # perf counts the threads that exist when it starts: it starts once
    # wrk's connections are open and stops before wrk does.
    seconds=$syscall_seconds load "syscalls-$what-$server" "$(case_url "$what" "$server")" 32 "$(case_body "$what" "$server")" \
      "$(case_marker "$what")" 0 &
    load_pid=$!
    sleep 0.5
    window=$(( syscall_seconds - 1 ))
    perf stat -e raw_syscalls:sys_enter -x, -p "$pid_list" -o "$work/perf-$server.txt" -- sleep "$window" 2>/dev/null || true
    wait "$load_pid" || true
    count=$(awk -F, '/raw_syscalls:sys_enter/ {print $1}' "$work/perf-$server.txt")
    # wrk's rate over its run stands for the rate in perf's window.
    rate=$(awk -v f="$work/wrk-syscalls-$what-$server-32.txt" 'BEGIN { while ((getline l < f) > 0) if (l ~ /^Requests\/sec:/) { split(l, a, " "); print a[2] } }')
    per=$(awk -v c="${count:-0}" -v r="${rate:-0}" -v w="$window" 'BEGIN { printf "%.1f", (r > 0 ? c / (r * w) : 0) }')
    syscalls[$server]=$per
    printf "  %-9s %-6s %8s per request (%s calls in %ss at %s req/s)\n" "$server" "$what" "$per" "${count:-?}" "$window" "${rate:-?}"
  done
else
  echo "system calls per request: not counted (perf cannot count raw_syscalls:sys_enter here)"
fi

# --- memory under contention --------------------------------------------------------
echo
cores_of_server=${pin_server[2]:-all cores}
rss_before=$(rss_kb "$xspd_pid"); threads_before=$(threads_of "$xspd_pid")
for _ in 1 2 3 4; do
  "${pin_server[@]}" bash -c 'while :; do :; done' &
  busy_pids+=($!)
done
load contention "$soap_url" 256 "$work/get10.xml" SOAP-CHK:Success 0 &
load_pid=$!
rss_peak=$rss_before; threads_peak=$threads_before
while kill -0 "$load_pid" 2>/dev/null; do
  r=$(rss_kb "$xspd_pid"); t=$(threads_of "$xspd_pid")
  (( r > rss_peak )) && rss_peak=$r
  (( t > threads_peak )) && threads_peak=$t
  sleep 0.1
done
wait "$load_pid" || true
contention_out="$work/wrk-contention-256.txt"
contention_rps=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$contention_out")
contention_p99=$(to_ms "$(awk '$1 == "99%" {print $2}' "$contention_out")")
for pid in "${busy_pids[@]}"; do stop_pid "$pid"; done
busy_pids=()
sleep 2
rss_after=$(rss_kb "$xspd_pid"); threads_after=$(threads_of "$xspd_pid")
echo "xspd under contention (four busy loops on cores $cores_of_server, 10-row QX_Get at 256 connections, ${seconds}s):" \
  "$contention_rps req/s, p99 $contention_p99 ms; resident memory ${rss_before} KiB before, ${rss_peak} KiB at peak," \
  "${rss_after} KiB 2s after; threads ${threads_before} before, ${threads_peak} at peak, ${threads_after} after"

# --- mixed reads and writes -------------------------------------------------------
mixed() {  # mixed CONNECTIONS -> sets mix[...] from xsp_mixload's lines
  "${pin_wrk[@]}" "$mixload_bin" --url "$soap_url" --read "$work/get10.xml" --write "$work/alert.xml" \
    --write "$work/insert.xml" --write-every 10 --connections "$1" --threads 2 --seconds "$seconds" >"$work/mix-$1.txt"
  unset mix
  declare -gA mix
  while read -r k v; do mix[$k]=$v; done <"$work/mix-$1.txt"
}
echo
echo "mixed load on xspd (every tenth request a write: QX_Alert and QX_SQL INSERT in turn; ${seconds}s each):"
printf "  %6s %9s %11s %11s %8s %12s %12s %12s %7s %6s %15s\n" conns req/s read_p50_ms read_p99_ms writes write_p50_ms \
  write_p99_ms write_max_ms errors 1303 closing_answers
declare -A mixed_result
for conns in 256 1000; do
  mixed "$conns"
  printf "  %6s %9s %11s %11s %8s %12s %12s %12s %7s %6s %15s\n" "$conns" "${mix[requests_per_second]}" "${mix[read_p50_ms]}" \
    "${mix[read_p99_ms]}" "${mix[writes]}" "${mix[write_p50_ms]}" "${mix[write_p99_ms]}" "${mix[write_max_ms]}" \
    "${mix[errors]}" "${mix[busy_1303]}" "${mix[connection_close_answers]}"
  if (( ${mix[errors]} > 0 )); then
    echo "         errors at $conns: connect ${mix[connect_errors]}, socket ${mix[socket_errors]} (closed by xspd" \
      "${mix[closed_by_server]}), timeouts ${mix[timeouts]}, not a success answer ${mix[not_success]}" \
      "(writes ${mix[writes_not_success]})"
  fi
  mixed_result[$conns p99]=${mix[write_p99_ms]}
  mixed_result[$conns busy]=${mix[busy_1303]}
  mixed_result[$conns errors]=${mix[errors]}
done

echo
echo "machine load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"

# --- targets ------------------------------------------------------------------------
g() { echo "${med[$1]}"; }
r10n=$(ratio "$(g 'get10 32 xspd rps')" "$(g 'get10 32 nginx rps')")
r10b=$(ratio "$(g 'get10 32 xspd rps')" "$(g 'get10 32 baseline rps')")
r1000b=$(ratio "$(g 'get1000 32 xspd rps')" "$(g 'get1000 32 baseline rps')")
r10g=$(ratio "$(g 'get10 32 xspd rps')" "$(g 'get10 32 gsoap rps')")
r1000g=$(ratio "$(g 'get1000 32 xspd rps')" "$(g 'get1000 32 gsoap rps')")
rhttp=$(ratio "$(g 'http 32 layer rps')" "$(g 'http 32 nginx rps')")
errors10=$(( ${runs[get10 32 xspd errors]} + ${runs[get10 256 xspd errors]} ))
echo "targets:"
echo "  10-row QX_Get >= 0.35 of nginx at 32 connections: $r10n -> $(verdict "$(holds "$r10n >= 0.35")")"
echo "  10-row QX_Get >= 1.5 of the baseline at 32 connections: $r10b -> $(verdict "$(holds "$r10b >= 1.5")")"
echo "  10-row QX_Get >= 1.5 of the gSOAP service at 32 connections: $r10g -> $(verdict "$(holds "$r10g >= 1.5")")"
echo "  10-row p99 < 5 ms at 32 connections: $(g 'get10 32 xspd p99') ms -> $(verdict "$(holds "$(g 'get10 32 xspd p99') < 5")")"
echo "  10-row p99 < 20 ms at 256 connections: $(g 'get10 256 xspd p99') ms -> $(verdict "$(holds "$(g 'get10 256 xspd p99') < 20")")"
echo "  no errors on the 10-row QX_Get: $errors10 -> $(verdict "$(holds "$errors10 == 0")")"
echo "  no stalled run: $stalled -> $(verdict "$(holds "$stalled == 0")")"
echo "  1000-row QX_Get >= 2 of the baseline at 32 connections: $r1000b -> $(verdict "$(holds "$r1000b >= 2")")"
echo "  1000-row QX_Get >= 2 of the gSOAP service at 32 connections: $r1000g -> $(verdict "$(holds "$r1000g >= 2")")"
echo "  HTTP layer >= 0.9 of nginx at 32 connections: $rhttp -> $(verdict "$(holds "$rhttp >= 0.9")")"
if [[ -n ${syscalls[xspd]:-} ]]; then
  echo "  system calls per 10-row QX_Get <= 10: ${syscalls[xspd]} -> $(verdict "$(holds "${syscalls[xspd]} <= 10")")"
else
  echo "  system calls per 10-row QX_Get <= 10: not counted"
fi
echo "  memory growth < 5 MB over $done_long requests: ${growth} KiB -> $(verdict "$(holds "$growth < 5120")")"
echo "  resident memory < 30 MB at peak under contention: ${rss_peak} KiB -> $(verdict "$(holds "$rss_peak < 30720")")"
echo "  write p99 < 50 ms in mixed load at 256 connections: ${mixed_result[256 p99]} ms ->" \
  "$(verdict "$(holds "${mixed_result[256 p99]} < 50")")"
echo "  no 1303 at 1000 connections: ${mixed_result[1000 busy]} -> $(verdict "$(holds "${mixed_result[1000 busy]} == 0")")"
