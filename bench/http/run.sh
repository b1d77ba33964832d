#!/usr/bin/env bash
# Load benchmark of the HTTP server layer beside nginx, in one run.
#
#   bench/http/run.sh [BUILD_DIR] [SECONDS]
#
# Starts the bench server (a fixed 2 KB XML body through the HTTP layer)
# and nginx (the same bytes as a static file) on free loopback ports, loads
# each with wrk at 32 and 256 connections, and prints requests per second,
# p50/p99 latency, errors, resident memory before and after, and the ratio
# of the layer's requests per second to nginx's. With at least four cores,
# both servers run on the same two cores and wrk on two others.
# Extra settings for the server under test come from the environment
# (XSP_HTTP_MODE, XSP_HTTP_IO_THREADS, XSP_HTTP_THREADS, ...).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
source "$here/../lib.sh"
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
server_bin=$build/bench/xsp_http_bench_server
if [[ ! -x $server_bin ]]; then
  echo "no $server_bin; build the target xsp_http_bench_server first" >&2
  exit 2
fi
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "$tool is not installed" >&2; exit 2; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT


choose_pinning servers

# The server under test.
mkdir -p "$work/www"
chmod 755 "$work" "$work/www"  # nginx workers may run as another user
"$server_bin" --write "$work/www/doc.xml"
chmod 644 "$work/www/doc.xml"
XSP_HTTP_PORT=0 XSP_HTTP_IO_THREADS=${XSP_HTTP_IO_THREADS:-2} \
  "${pin_server[@]}" "$server_bin" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.out" && break; sleep 0.05; done
server_url=$(sed -n 's/^listening on \(http:[^ ]*\)$/\1/p' "$work/server.out")
[[ -n $server_url ]] || { echo "bench server did not start:" >&2; cat "$work/server.out" >&2; exit 1; }
server_url="${server_url}bench/doc.xml"

# nginx with the same bytes, two workers on the same cores.
start_nginx "$work" doc.xml
curl -sf -o /dev/null "$server_url" || { echo "bench server does not answer" >&2; exit 1; }

rss_kb() {  # resident memory of a process and its children, in KiB
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    total=$(( total + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0) ))
  done
  echo "$total"
}

to_ms() {  # wrk latency (e.g. 812.00us, 1.20ms, 2.00s) in milliseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u);
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000;
    printf "%.3f", n }'
}

# load NAME URL CONNECTIONS -> sets rps p50 p99 errors
load() {
  local out
  out=$("${pin_wrk[@]}" wrk -t2 -c"$3" -d"${seconds}s" --latency "$2")
  echo "$out" >"$work/wrk-$1-$3.txt"
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  local socket non2xx
  socket=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  errors=$(( ${socket:-0} + ${non2xx:-0} ))
  # Say what the errors were.
  if (( errors > 0 )); then
    grep -E 'Socket errors|Non-2xx' <<<"$out" | sed "s/^ */  $1 at $3: /" >&2
  fi
}

echo "HTTP layer vs nginx, 2048-byte XML body, ${seconds}s per run, $placement"
echo "server mode: ${XSP_HTTP_MODE:-hybrid}"
printf "%-8s %6s %12s %10s %10s %8s %10s %10s\n" server conns req/s p50_ms p99_ms errors rss0_kb rss1_kb
declare -A result
for conns in 32 256; do
  for name in xsp nginx; do
    if [[ $name == xsp ]]; then url=$server_url; pid=$server_pid; else url=$nginx_url; pid=$nginx_pid; fi
    before=$(rss_kb "$pid")
    load "$name" "$url" "$conns"
    after=$(rss_kb "$pid")
    printf "%-8s %6s %12s %10s %10s %8s %10s %10s\n" "$name" "$conns" "$rps" "$p50" "$p99" "$errors" "$before" "$after"
    result[$name-$conns]=$rps
    result[$name-$conns-p99]=$p99
    result[$name-$conns-errors]=$errors
  done
done
for conns in 32 256; do
  ratio=$(awk -v a="${result[xsp-$conns]}" -v b="${result[nginx-$conns]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "ratio xsp/nginx at $conns connections: $ratio (xsp p99 ${result[xsp-$conns-p99]} ms, errors ${result[xsp-$conns-errors]})"
done
echo "targets: ratio >= 0.60 with p99 < 5 ms at 32; no errors and p99 < 20 ms at 256"
