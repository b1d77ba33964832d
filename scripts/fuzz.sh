#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while
# over its seed corpus in fuzz/corpus/<target>/.
#   scripts/fuzz.sh [--seconds N] [--werror] [target ...]
# --werror builds with compiler warnings as errors (XSP_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=30
werror=OFF
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --werror) werror=ON; shift ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [[ ! -f fuzz/CMakeLists.txt ]]; then
  echo "fuzz.sh: no fuzz targets yet"; exit 0
fi
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DXSP_FUZZ=ON -DXSP_TESTS=OFF -DXSP_BENCH=OFF -DXSP_WERROR=$werror \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzzers
if [[ ${#targets[@]} -eq 0 ]]; then
  for f in "$dir"/fuzz/fuzz_*; do [[ -x "$f" ]] && targets+=("$(basename "$f")"); done
fi
# The fuzz targets share the machine; run them side by side.
pids=()
for t in "${targets[@]}"; do
  corpus="$PWD/fuzz/corpus/${t#fuzz_}"
  work="$PWD/$dir/corpus-${t#fuzz_}"
  mkdir -p "$work"
  args=("-max_total_time=$seconds" "-print_final_stats=0" "-rss_limit_mb=2048" "$work")
  [[ -d "$corpus" ]] && args+=("$corpus")
  echo "fuzz.sh: $t for ${seconds}s"
  ( cd "$dir" && "./fuzz/$t" "${args[@]}" >"$t.log" 2>&1 || { echo "fuzz.sh: $t FAILED"; tail -40 "$t.log"; exit 1; } ) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
[[ $status -eq 0 ]] && echo "fuzz.sh: no crashes"
exit $status
