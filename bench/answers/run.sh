#!/usr/bin/env bash
# The answer forms of a query-string request, side by side in one run:
#   xml     ?action=start&table=... (the XML document);
#   json    the same request with format=json;
#   render  the same request with xsl=xspresult.xsl&render=html: the page
#           rendered by the gateway's stylesheet transform;
# for a 10-row and a 1,000-row answer of `xspd --demo`, and xsltproc
# rendering the gateway's own 1,000-row XML with the same stylesheet.
#
#   bench/answers/run.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# BUILD_DIR holds bin/xspd (default: build); SECONDS is the length of each
# timed run (default 5); ROUNDS the number of interleaved rounds (default
# 3, the table shows the medians). Before measuring, it checks with
# Python's json module that the JSON answer holds the XML answer's rows,
# and that the gateway's page is the bytes xsltproc makes of the XML.
#
# Prints requests per second, p50 and p99 latency and errors of each case
# at 1 and 32 connections, answer bytes, the ratios json/xml and
# render/xml, and the rendering cost per page beside xsltproc's (one
# xsltproc process per page, and xsltproc --repeat, which parses the
# stylesheet once, like the gateway's cache). With at least four cores
# xspd runs on cores 0,1 and wrk on 2,3; otherwise the figures are unpinned
# and said to be. Never part of the test command: it is run by hand.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
source "$here/../lib.sh"
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-5}
rounds=${3:-3}
xspd_bin=$build/bin/xspd
[[ -x $xspd_bin ]] || { echo "no $xspd_bin; build xspd first" >&2; exit 2; }
for tool in wrk xsltproc python3 curl; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d)
xspd_pid=""
cleanup() {
  [[ -n $xspd_pid ]] && kill -TERM "$xspd_pid" 2>/dev/null && wait "$xspd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

choose_pinning xspd
(cd "$work" && "${pin_server[@]}" "$xspd_bin" --demo --port 0 >"$work/xspd.out" 2>"$work/xspd.err") &
xspd_pid=$!
base=""
for _ in $(seq 200); do
  base=$(sed -n 's/^listening on \(http:[^ ]*\)$/\1/p' "$work/xspd.out" 2>/dev/null)
  [[ -n $base ]] && break
  sleep 0.05
done
[[ -n $base ]] || { echo "xspd did not start:" >&2; cat "$work/xspd.out" "$work/xspd.err" >&2; exit 1; }
# The pid of xspd itself (the subshell above only waits for it).
xspd_pid=$(pgrep -P "$xspd_pid" xspd || echo "$xspd_pid")

# Ten processes of one system; the last thousand processor samples.
query10="action=start&table=XLZ.PROCESS&afilter=System_Name%3BEQ%3BWEB01:LZ"
query1000="action=start&table=XLZ.CPU&history=Y&afilter=Timestamp%3BGE%3B1261221113000000"
url() {  # url ROWS FORM
  local q
  q=$([[ $1 == 10 ]] && echo "$query10" || echo "$query1000")
  case $2 in
    xml) echo "${base}soap/?$q" ;;
    json) echo "${base}soap/?$q&format=json" ;;
    render) echo "${base}soap/?$q&xsl=xspresult.xsl&render=html" ;;
  esac
}

# --- the answers, checked ------------------------------------------------------
for n in 10 1000; do
  for form in xml json render; do
    curl -sf -o "$work/answer$n.$form" "$(url $n $form)" || { echo "no $form answer for $n rows" >&2; exit 1; }
  done
  rows=$(grep -o '<ROW>' "$work/answer$n.xml" | wc -l)
  [[ $rows == "$n" ]] || { echo "the $n-row request answers $rows rows" >&2; exit 1; }
  python3 - "$work/answer$n.json" "$work/answer$n.xml" <<'PY'
import json, sys, xml.etree.ElementTree as ET
answer = json.load(open(sys.argv[1], encoding="utf-8"))
rows = ET.parse(sys.argv[2]).getroot().findall("./TABLE/DATA/ROW")
assert len(answer["rows"]) == len(rows), (len(answer["rows"]), len(rows))
for mine, theirs in zip(answer["rows"], rows):
    assert list(mine) == [c.tag for c in theirs], (list(mine), [c.tag for c in theirs])
    for cell in theirs:
        value = mine[cell.tag]
        text = cell.text or ""
        assert (str(value) if not isinstance(value, float) else "%.1f" % value) == text or \
               (isinstance(value, float) and float(text) == value), (cell.tag, value, text)
PY
  # The gateway's page is what xsltproc makes of the same XML.
  xsltproc "$root/share/html/xspresult.xsl" "$work/answer$n.xml" >"$work/xsltproc$n.html"
  cmp -s "$work/xsltproc$n.html" "$work/answer$n.render" ||
    { echo "the rendered $n-row page differs from xsltproc's:" >&2; diff "$work/xsltproc$n.html" "$work/answer$n.render" | head >&2; exit 1; }
done
bytes() { wc -c <"$work/answer$1.$2"; }

to_ms() {  # wrk latency (812.00us, 1.20ms, 2.00s) in milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; u = v; sub(/^[0-9.]+/, "", u);
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; printf "%.3f", n }'
}
declare -A samples
run_case() {  # run_case ROWS FORM CONNS
  local out rps p50 p99 socket non2xx threads=$(( $3 < 2 ? 1 : 2 ))
  out=$("${pin_wrk[@]}" wrk -t"$threads" -c"$3" -d"${seconds}s" --latency "$(url "$1" "$2")")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  socket=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  samples["$1 $2 $3"]+="$rps $p50 $p99 $(( ${socket:-0} + ${non2xx:-0} ));"
}
median() {  # median FIELD of the samples of a case
  tr ';' '\n' <<<"${samples[$1]}" | awk -v f="$2" 'NF { print $f }' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# --- the load -------------------------------------------------------------------
cases=()
for n in 10 1000; do for conns in 1 32; do for form in xml json render; do cases+=("$n $form $conns"); done; done; done
for (( round = 0; round < rounds; ++round )); do
  # Each round in another order, so that no case always runs first.
  order=$(printf '%s\n' "${cases[@]}" | awk -v r="$round" '{ print (NR * 7919 + r * 104729) % 1009, $0 }' | sort -n | cut -d' ' -f2-)
  while read -r n form conns; do run_case "$n" "$form" "$conns"; done <<<"$order"
done

# xsltproc on the 1,000-row XML: a process per page, and --repeat (20
# transforms of one parse of the stylesheet, in one process).
pages=50
start=$(date +%s%N)
for (( i = 0; i < pages; ++i )); do xsltproc "$root/share/html/xspresult.xsl" "$work/answer1000.xml" >/dev/null; done
per_process_ms=$(awk -v ns=$(( $(date +%s%N) - start )) -v n=$pages 'BEGIN { printf "%.3f", ns / n / 1e6 }')
start=$(date +%s%N)
for (( i = 0; i < 5; ++i )); do xsltproc --repeat "$root/share/html/xspresult.xsl" "$work/answer1000.xml" >/dev/null; done
repeat_ms=$(awk -v ns=$(( $(date +%s%N) - start )) 'BEGIN { printf "%.3f", ns / 100 / 1e6 }')

echo "query-string answer forms of xspd --demo, ${seconds}s per run, median of $rounds rounds, $placement"
printf "%-5s %-7s %5s %10s %9s %9s %7s %9s\n" rows form conns req/s p50_ms p99_ms errors bytes
for c in "${cases[@]}"; do
  read -r n form conns <<<"$c"
  printf "%-5s %-7s %5s %10s %9s %9s %7s %9s\n" "$n" "$form" "$conns" "$(median "$c" 1)" "$(median "$c" 2)" \
    "$(median "$c" 3)" "$(median "$c" 4)" "$(bytes "$n" "$form")"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
for n in 10 1000; do
  for conns in 1 32; do
    echo "$n rows, $conns connection(s): json/xml req/s $(ratio "$(median "$n json $conns" 1)" "$(median "$n xml $conns" 1)")," \
         "render/xml req/s $(ratio "$(median "$n render $conns" 1)" "$(median "$n xml $conns" 1)")"
  done
  echo "$n rows: json/xml bytes $(ratio "$(bytes $n json)" "$(bytes $n xml)"), page/xml bytes $(ratio "$(bytes $n render)" "$(bytes $n xml)")"
done
# The gateway's rendering cost: a rendered request less an XML one, at one
# connection (p50), beside xsltproc's time per page on the same XML.
render_ms=$(awk -v a="$(median "1000 render 1" 2)" -v b="$(median "1000 xml 1" 2)" 'BEGIN { printf "%.3f", a - b }')
echo "1000-row page: gateway request p50 $(median "1000 render 1" 2) ms (of which rendering $render_ms ms);" \
     "xsltproc $per_process_ms ms per process, $repeat_ms ms per page with --repeat"
echo "gateway rendering vs xsltproc per page: $(ratio "$per_process_ms" "$(median "1000 render 1" 2)")x faster than a process," \
     "rendering alone $(ratio "$repeat_ms" "$render_ms")x the speed of xsltproc --repeat"
