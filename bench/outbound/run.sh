#!/usr/bin/env bash
# Benchmarks of the outbound methods, side by side in one run:
#   route   QX_Redirect of a 10-row QX_Get through one gateway to a second
#           local gateway, against the same QX_Get sent to the second one
#           directly. The route's own cost is the difference of the two
#           latencies; target: under 25% of the direct request's. Beside
#           them: the CPU time the routing gateway spends per routed
#           request against the CPU time the second gateway spends per
#           direct request (from /proc/PID/stat), and "exchange", one
#           HTTP exchange of the direct answer's bytes with nginx serving
#           them as a static file: the least a route's second exchange
#           can cost on this machine.
#   export  QX_Export of 1,000 rows (100 sub-requests of 10 rows) to a file,
#           against the same document exported to a one-character name
#           (which writes nothing: the cost of gathering the rows), and cp
#           of the exported file. The file's own cost is the difference of
#           the two exports, shown beside cp.
#
#   bench/outbound/run.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# BUILD_DIR holds bin/xspd (default: build); SECONDS is the length of each
# timed run (default 5); ROUNDS the number of interleaved rounds (default
# 3), each in another order of cases; the table shows the medians. One
# connection at a time (wrk -c1), so that latency is what is compared.
# With at least four cores the gateways share cores 0,1 and wrk runs on
# 2,3; otherwise the figures are unpinned and said to be. Never part of the
# test command: it is run by hand.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
source "$here/../lib.sh"
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-5}
rounds=${3:-3}
xspd_bin=$build/bin/xspd
[[ -x $xspd_bin ]] || { echo "no $xspd_bin; build the target xspd" >&2; exit 2; }
require_tools wrk curl nginx

start_workspace

choose_pinning "both gateways"

# start_gateway NAME: xspd --demo in $work/NAME on a free port; sets url.
start_gateway() {
  local name=$1 port
  port=$(free_port)
  mkdir -p "$work/$name"
  (cd "$work/$name" && exec "${pin_server[@]}" "$xspd_bin" --demo --port "$port" >"$work/$name/out" 2>&1) &
  pids+=($!)
  url="http://127.0.0.1:$port/soap"
  for _ in $(seq 200); do grep -q 'listening on' "$work/$name/out" 2>/dev/null && return; sleep 0.05; done
  echo "xspd $name did not start:" >&2
  cat "$work/$name/out" >&2
  exit 1
}

start_gateway router
router=$url
router_pid=${pids[-1]}
start_gateway peer
peer=$url
peer_pid=${pids[-1]}

envelope() {
  printf '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' "$1"
}
get='<QX_Get><object>OS_Process</object><afilter>System_Name;EQ;APP01:LZ</afilter></QX_Get>'
envelope "$get" >"$work/direct.xml"
envelope "<QX_Redirect><request endpoint=\"$peer\">$(envelope "$get")</request></QX_Redirect>" >"$work/route.xml"
requests=$(for _ in $(seq 100); do printf '<request>%s</request>' "$get"; done)
envelope "<QX_Export><filename>rows.xml</filename>$requests</QX_Export>" >"$work/export.xml"
envelope "<QX_Export><filename>q</filename>$requests</QX_Export>" >"$work/gather.xml"

# Each case answers as it should before anything is timed.
check() {
  local name=$1 target=$2 body=$3 rows=$4 got
  got=$(curl -s -H 'Content-Type: text/xml' --data-binary @"$body" "$target" | grep -c '<ROW>' || true)
  [[ $got == "$rows" ]] || { echo "$name answers $got rows, not $rows" >&2; exit 1; }
}
check direct "$peer" "$work/direct.xml" 10
check route "$router" "$work/route.xml" 10
check export "$router" "$work/export.xml" 1000
check gather "$router" "$work/gather.xml" 1000
mkdir -p "$work/www"
chmod 755 "$work"
curl -s -H 'Content-Type: text/xml' --data-binary @"$work/direct.xml" "$peer" >"$work/www/answer.xml"
start_nginx "$work" answer.xml
pids+=("$nginx_pid")
exported=$work/router/xsp-demo/html/rows.xml
[[ -s $exported ]] || { echo "the export wrote no $exported" >&2; exit 1; }
[[ $(grep -c '<ROW>' "$exported") == 1000 ]] || { echo "$exported does not hold 1,000 rows" >&2; exit 1; }

# cpu_ticks PID: user and system clock ticks the process has used, its
# ended threads included.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)

# run_wrk CASE TARGET BODY [PID]: mean, p50 and p99 latency in
# microseconds, the answers without rows, and the CPU microseconds process
# PID spent per answer (- without PID).
run_wrk() {
  local name=$1 target=$2 body=$3 pid=${4:-} out before=0 after=0
  [[ -n $pid ]] && before=$(cpu_ticks "$pid")
  out=$(XSP_BENCH_BODY=$body XSP_BENCH_MARKER='<ROW>' "${pin_wrk[@]}" wrk -t1 -c1 -d"${seconds}s" --latency \
          -s "$root/bench/load/post.lua" "$target" 2>&1)
  [[ -n $pid ]] && after=$(cpu_ticks "$pid")
  local mean p50 p99 bad answers cpu=-
  mean=$(awk '/^    Latency/ {print $2}' <<<"$out")
  p50=$(awk '/^ +50%/ {print $2}' <<<"$out")
  p99=$(awk '/^ +99%/ {print $2}' <<<"$out")
  bad=$(awk '/^bad answers:/ {print $3}' <<<"$out")
  answers=$(awk '/requests in/ {print $1}' <<<"$out")
  if [[ -n $pid && ${answers:-0} -gt 0 ]]; then
    cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" -v n="$answers" 'BEGIN {printf "%.1f", t * 1e6 / hz / n}')
  fi
  echo "$(to_us "$mean") $(to_us "$p50") $(to_us "$p99") ${bad:-?} $cpu"
}
to_us() {
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u);
    if (u == "us") print n; else if (u == "ms") print n * 1000; else if (u == "s") print n * 1000000; else print n }'
}
# cp_us: mean microseconds of one cp of the exported file.
cp_us() {
  local n=200 start end
  start=$(date +%s%N)
  for i in $(seq $n); do cp "$exported" "$work/copy-$((i % 2)).xml"; done
  end=$(date +%s%N)
  echo $(( (end - start) / n / 1000 ))
}

declare -A mean p50 p99 bad cpu
cases=(direct route exchange export gather cp)
for ((r = 0; r < rounds; r++)); do
  order=("${cases[@]:r % ${#cases[@]}}" "${cases[@]:0:r % ${#cases[@]}}")
  for c in "${order[@]}"; do
    u=-
    case $c in
      direct) read -r m h p b u < <(run_wrk direct "$peer" "$work/direct.xml" "$peer_pid") ;;
      route) read -r m h p b u < <(run_wrk route "$router" "$work/route.xml" "$router_pid") ;;
      exchange) read -r m h p b u < <(run_wrk exchange "$nginx_url" "") ;;
      export) read -r m h p b u < <(run_wrk export "$router" "$work/export.xml") ;;
      gather) read -r m h p b u < <(run_wrk gather "$router" "$work/gather.xml") ;;
      cp) m=$(cp_us); h=-; p=-; b=0 ;;
    esac
    mean[$c]+="$m "
    p50[$c]+="$h "
    p99[$c]+="$p "
    bad[$c]+="$b "
    cpu[$c]+="$u "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

echo "outbound benchmarks ($placement; $rounds rounds of ${seconds}s, one connection; medians)"
printf '%-8s %12s %12s %12s %8s %12s\n' case mean_us p50_us p99_us bad cpu_us/req
for c in "${cases[@]}"; do
  printf '%-8s %12s %12s %12s %8s %12s\n' "$c" "$(median "${mean[$c]}")" "$(median "${p50[$c]}")" "$(median "${p99[$c]}")" \
    "$(median "${bad[$c]}")" "$(median "${cpu[$c]}")"
done
# Ratios of the medians (p50): on a shared machine the means carry other
# processes' stalls.
d=$(median "${p50[direct]}")
rt=$(median "${p50[route]}")
ex=$(median "${p50[export]}")
ga=$(median "${p50[gather]}")
cpm=$(median "${mean[cp]}")
xc=$(median "${p50[exchange]}")
cd_=$(median "${cpu[direct]}")
cr=$(median "${cpu[route]}")
awk -v d="$d" -v r="$rt" -v e="$ex" -v g="$ga" -v c="$cpm" -v x="$xc" -v cd="$cd_" -v cr="$cr" 'BEGIN {
  own = (r - d) / d;
  printf "route/direct (p50): %.2f; the route'"'"'s own cost is %.0f%% of the direct request (target under 25%%: %s)\n",
         r / d, own * 100, (own < 0.25 ? "met" : "MISSED");
  printf "one HTTP exchange of the same answer with nginx (p50): %.0f us, %.0f%% of the direct request\n", x, x / d * 100;
  if (cd > 0) printf "CPU per request: routing gateway %.1f us per route, second gateway %.1f us per direct request (%.2f)\n",
         cr, cd, cr / cd;
  printf "export/gather (p50): %.2f; writing the file costs %.0f us, cp of the same bytes %.0f us (%.2f x cp)\n",
         e / g, e - g, c, (c > 0 ? (e - g) / c : 0) }'
