#!/usr/bin/env bash
# Hub stores on PostgreSQL against SQLite, and two gateways against one,
# side by side in one run:
#   store     the 10-row and the 1,000-row QX_Get of bench/load, from a
#             gateway on the demo hub as a SQLite file and as a schema of a
#             PostgreSQL server on this machine (a throw-away server, on
#             cores of its own); the ratio PostgreSQL/SQLite;
#   scale     the 10-row QX_Get on the PostgreSQL hub through nginx in front
#             of two gateways (contrib/nginx/xsp-gateways.conf), each on
#             two cores, against one gateway on two cores: the ratio of
#             requests per second (target: at least 1.8 with twice the
#             cores);
#   writes    QX_Alert writes from both gateways at once for SECONDS: the
#             writes counted in the hub afterwards against the answers
#             (none may be lost), and the p99 latency.
#
#   bench/postgres/run.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# BUILD_DIR holds bin/xspd and bin/xsphub (default: build); SECONDS is the
# length of each timed run (default 5); ROUNDS the interleaved rounds
# (default 3), the table shows medians. With at least ten cores: gateways on
# 0,1 (and 2,3 for the second), nginx on 4,5, PostgreSQL on 6,7, wrk on
# 8,9; otherwise unpinned, and said to be. Run by hand, never by the test
# command. Needs wrk, nginx and the PostgreSQL server
# (scripts/install-deps.sh --bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
source "$here/../lib.sh"
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-5}
rounds=${3:-3}
xspd_bin=$build/bin/xspd
xsphub_bin=$build/bin/xsphub
for bin in "$xspd_bin" "$xsphub_bin"; do
  [[ -x $bin ]] || { echo "no $bin; build the targets xspd and xsphub" >&2; exit 2; }
done
require_tools wrk curl
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "nginx is not installed" >&2; exit 2; }
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x $pg_bin/postgres ]] || { echo "the PostgreSQL server is not installed (postgresql)" >&2; exit 2; }
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

start_workspace
chmod 755 "$work"

if (( $(nproc) >= 10 )); then
  pin_a=(taskset -c 0,1) pin_b=(taskset -c 2,3) pin_one=(taskset -c 0,1)
  pin_nginx=(taskset -c 4,5) pin_pg=(taskset -c 6,7) pin_wrk=(taskset -c 8,9)
  placement="pinned: gateways on cores 0,1 and 2,3, nginx on 4,5, PostgreSQL on 6,7, wrk on 8,9"
else
  pin_a=() pin_b=() pin_one=() pin_nginx=() pin_pg=() pin_wrk=()
  placement="UNPINNED ($(nproc) cores): figures are only indicative"
fi

# --- a throw-away PostgreSQL server -------------------------------------------
as_server=()
if [[ $(id -u) -eq 0 ]]; then
  user=$(getent passwd postgres >/dev/null && echo postgres || echo nobody)
  as_server=(runuser -u "$user" --)
fi
mkdir -p "$work/pg"
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
echo "$password" >"$work/pg/password"
[[ ${#as_server[@]} -eq 0 ]] || chown -R "$user" "$work/pg"
"${as_server[@]}" "$pg_bin/initdb" -D "$work/pg/data" -U xsp --pwfile="$work/pg/password" --auth=scram-sha-256 \
  -E UTF8 --locale=C --no-sync >"$work/pg/initdb.log" 2>&1 || { cat "$work/pg/initdb.log" >&2; exit 1; }
rm -f "$work/pg/password"
pg_port=$(free_port)
"${pin_pg[@]}" "${as_server[@]}" "$pg_bin/postgres" -D "$work/pg/data" -h 127.0.0.1 -p "$pg_port" \
  -c unix_socket_directories= -c max_connections=400 -c shared_buffers=128MB -c synchronous_commit=off \
  >"$work/pg/server.log" 2>&1 &
pids+=($!)
store="postgresql://xsp:$password@127.0.0.1:$pg_port/postgres"
for _ in $(seq 200); do "$xsphub_bin" sql "$store" --hub none 'SELECT 1' 2>&1 | grep -q 'no hub none' && break; sleep 0.05; done
"$xsphub_bin" init "$store" --hub HUB_DEMO --demo --attr "$root/share/attr" >/dev/null

# --- gateways --------------------------------------------------------------------
wait_listening() {
  local file=$1 line
  for _ in $(seq 400); do
    line=$(grep -o 'listening on http://[^ ]*' "$file" 2>/dev/null | head -1 || true)
    [[ -n $line ]] && { echo "${line#listening on }"; return; }
    sleep 0.05
  done
}
# start_gateway NAME PIN-ARRAY-NAME STORE [ENV...]: sets gw_pid, gw_url.
start_gateway() {
  local name=$1 pin=$2 hubstore=$3
  shift 3
  local -n pinning=$pin
  mkdir -p "$work/$name"
  local port
  port=$(free_port)
  (cd "$work/$name" && env "$@" XSP_ATTRLIB="$root/share/attr" "${pinning[@]}" "$xspd_bin" --demo \
    ${hubstore:+--hub-store "$hubstore"} --port "$port" >"$work/$name/out" 2>"$work/$name/err") &
  gw_pid=$!
  pids+=("$gw_pid")
  gw_url=$(wait_listening "$work/$name/out")
  [[ -n $gw_url ]] || { echo "gateway $name did not start:" >&2; cat "$work/$name/err" >&2; exit 1; }
  gw_port=$port
}

envelope() {
  printf '<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' "$1"
}
envelope '<QX_Get><object>OS_Process</object><afilter>System_Name;EQ;WEB01:LZ</afilter></QX_Get>' >"$work/get10.xml"
envelope '<QX_Get><object>OS_CPU</object><history>Y</history><afilter>Timestamp;GE;1261221081500000</afilter></QX_Get>' \
  >"$work/get1000.xml"
envelope '<QX_Alert><name>XLZ_CPU_Busy</name><source>WEB01:LZ</source></QX_Alert>' >"$work/alert.xml"

to_ms() {
  awk -v v="$1" 'BEGIN { n = v + 0; u = v; sub(/^[0-9.]+/, "", u);
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000; printf "%.3f", n }'
}
# measure URL BODY CONNECTIONS -> rps p50 p99 bad answered
measure() {
  local out
  out=$(XSP_BENCH_BODY=$2 XSP_BENCH_MARKER='SOAP-CHK:Success' XSP_BENCH_THREADS=2 \
    "${pin_wrk[@]}" wrk -t2 -c"$3" -d"${seconds}s" --timeout 10s --latency -s "$root/bench/load/post.lua" "$1")
  rps=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' <<<"$out")
  p50=$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  bad=$(awk '/^bad answers:/ {print $3}' <<<"$out")
  answered=$(awk '/requests in/ {print $1}' <<<"$out")
}
median() { sort -n | awk '{a[NR] = $1} END {print (NR ? a[int((NR + 1) / 2)] : 0)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Answers first: both stores give the same bytes.
start_gateway sqlite pin_one ""
sqlite_url="${gw_url}soap"
sqlite_pid=$gw_pid
start_gateway postgres pin_one "$store"
pg_url="${gw_url}soap"
pg_pid=$gw_pid
for n in 10 1000; do
  curl -sf -H 'Content-Type: text/xml' --data-binary @"$work/get$n.xml" -o "$work/sqlite$n.xml" "$sqlite_url"
  curl -sf -H 'Content-Type: text/xml' --data-binary @"$work/get$n.xml" -o "$work/pg$n.xml" "$pg_url"
  cmp -s "$work/sqlite$n.xml" "$work/pg$n.xml" ||
    { echo "the $n-row answers of the two stores differ" >&2; cmp "$work/sqlite$n.xml" "$work/pg$n.xml" >&2; exit 1; }
done

echo "xsp hub stores: PostgreSQL against SQLite, two gateways against one ($placement)"
echo "$(date -u +%FT%TZ), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), ${seconds}s runs, $rounds rounds"
echo
# Each figure of each round goes to a file of its own; the table shows
# the medians.
for round in $(seq "$rounds"); do
  for n in 10 1000; do
    for kind in sqlite postgres; do
      url=$([[ $kind == sqlite ]] && echo "$sqlite_url" || echo "$pg_url")
      measure "$url" "$work/get$n.xml" 64
      echo "$rps" >>"$work/res-$kind-$n-rps"
      echo "$p50" >>"$work/res-$kind-$n-p50"
      echo "$p99" >>"$work/res-$kind-$n-p99"
      echo "${bad:-0}" >>"$work/res-$kind-$n-bad"
    done
  done
done
figure() { median <"$work/res-$1"; }
printf '%-26s %10s %9s %9s %6s\n' case req/s p50_ms p99_ms bad
for n in 10 1000; do
  for kind in sqlite postgres; do
    printf '%-26s %10s %9s %9s %6s\n' "QX_Get $n rows, $kind" "$(figure "$kind-$n-rps")" "$(figure "$kind-$n-p50")" \
      "$(figure "$kind-$n-p99")" "$(figure "$kind-$n-bad")"
  done
  echo "  ratio PostgreSQL/SQLite, $n rows: $(ratio "$(figure "postgres-$n-rps")" "$(figure "sqlite-$n-rps")")"
done
kill -TERM "$sqlite_pid" "$pg_pid" 2>/dev/null || true
wait "$sqlite_pid" "$pg_pid" 2>/dev/null || true

# --- two gateways behind nginx against one ------------------------------------
start_gateway one pin_one "$store"
one_url="${gw_url}soap"
one_pid=$gw_pid
port_a=$(free_port)
port_b=$(free_port)
while [[ $port_b == "$port_a" ]]; do port_b=$(free_port); done
start_gateway a pin_a "$store" XSP_INSTANCE=1 "XSP_PEERS=2=http://127.0.0.1:$port_b"
a_pid=$gw_pid a_port=$gw_port
start_gateway b pin_b "$store" XSP_INSTANCE=2 "XSP_PEERS=1=http://127.0.0.1:$a_port"
b_pid=$gw_pid b_port=$gw_port
# The peers were named before their ports were known: restart each with the other's.
kill -TERM "$a_pid" "$b_pid"; wait "$a_pid" "$b_pid" 2>/dev/null || true
start_gateway a pin_a "$store" XSP_INSTANCE=1 "XSP_PEERS=2=http://127.0.0.1:$b_port"
a_port=$gw_port
start_gateway b pin_b "$store" XSP_INSTANCE=2 "XSP_PEERS=1=http://127.0.0.1:$a_port"
b_port=$gw_port
nginx_port=$(free_port)
mkdir -p "$work/nginx"
sed -e "s|@PREFIX@|$work/nginx|g" -e "s|@LISTEN@|127.0.0.1:$nginx_port|" \
  -e "s|@GATEWAY1@|127.0.0.1:$a_port|" -e "s|@GATEWAY2@|127.0.0.1:$b_port|" \
  "$root/contrib/nginx/xsp-gateways.conf" >"$work/nginx/nginx.conf"
[[ $(id -u) -ne 0 ]] || sed -i '1i user root;' "$work/nginx/nginx.conf"
"${pin_nginx[@]}" "$nginx_bin" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/_xsp/health" && break; sleep 0.05; done
two_url="http://127.0.0.1:$nginx_port/soap"
one=() two=()
for round in $(seq "$rounds"); do
  measure "$one_url" "$work/get10.xml" 128
  one+=("$rps")
  measure "$two_url" "$work/get10.xml" 128
  two+=("$rps")
done
one_rps=$(printf '%s\n' "${one[@]}" | median)
two_rps=$(printf '%s\n' "${two[@]}" | median)
scale=$(ratio "$two_rps" "$one_rps")
echo
echo "QX_Get 10 rows on PostgreSQL: one gateway (2 cores) $one_rps req/s, two behind nginx (2 + 2 cores) $two_rps req/s"
echo "  ratio two/one: $scale (target >= 1.8: $(awk -v s="$scale" 'BEGIN { print (s >= 1.8 ? "met" : "MISSED") }'))"
kill -TERM "$one_pid" 2>/dev/null || true

# --- writes from both gateways at once -----------------------------------------
count() {
  "$xsphub_bin" sql "$store" --hub HUB_DEMO 'SELECT count(*) FROM Q9SRV.TSITSTSH WHERE SITNAME = "XLZ_CPU_Busy"' |
    awk 'f {print; exit} /^COUNT$/ {f = 1}'
}
before=$(count)
XSP_BENCH_BODY=$work/alert.xml XSP_BENCH_MARKER='SOAP-CHK:Success' XSP_BENCH_THREADS=2 \
  "${pin_wrk[@]}" wrk -t2 -c64 -d"${seconds}s" --timeout 10s --latency -s "$root/bench/load/post.lua" \
  "$two_url" >"$work/writes.txt"
after=$(count)
answered=$(awk '/requests in/ {print $1}' "$work/writes.txt")
bad=$(awk '/^bad answers:/ {print $3}' "$work/writes.txt")
p99=$(to_ms "$(awk '$1 == "99%" {print $2}' "$work/writes.txt")")
rps=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$work/writes.txt")
written=$(( after - before ))
good=$(( answered - ${bad:-0} ))
echo
echo "QX_Alert from both gateways through nginx: $rps req/s, p99 $p99 ms, $good answered as written, $written rows written"
echo "  lost writes: $(( good > written ? good - written : 0 )) ($( (( written >= good )) && echo "none: met" || echo MISSED))"
