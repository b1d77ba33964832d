#!/usr/bin/env bash
# Builds xsp and runs every test: the GoogleTest suites under CTest in a
# plain build, again under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer, again built by clang with its thread-safety
# analysis checking the lock annotations, and then a short run of each
# libFuzzer target. Every build here treats compiler warnings as errors
# (XSP_WERROR).
#
#   scripts/test.sh                    everything above
#   scripts/test.sh --quick            the plain build's tests only
#   scripts/test.sh --sanitize address only the ASan+UBSan build (build-address/)
#   scripts/test.sh --sanitize thread  only the TSan build (build-thread/)
#   scripts/test.sh --clang            only the clang thread-safety build (build-clang/)
#   scripts/test.sh --no-fuzz          skip the fuzz runs
#   XSP_FUZZ_SECONDS=30                length of each fuzz run
set -euo pipefail
cd "$(dirname "$0")/.."

builds=("" thread address clang)
fuzz=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sanitize) builds=("${2:?--sanitize needs address or thread}"); fuzz=0; shift 2 ;;
    --quick) builds=(""); fuzz=0; shift ;;
    --clang) builds=(clang); fuzz=0; shift ;;
    --no-fuzz) fuzz=0; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if ! command -v cmake >/dev/null || ! pkg-config --exists libmicrohttpd 2>/dev/null; then
  scripts/install-deps.sh
fi

# Each build takes about 1.3 GiB and the tests spool large answers to the
# temporary directory; on a full disk they fail in ways that look like bugs.
free_mib() { df -Pk "$1" | awk 'NR == 2 { print int($4 / 1024) }'; }
for place in . "${TMPDIR:-/tmp}"; do
  free=$(free_mib "$place")
  if [[ -n "$free" && "$free" -lt 4096 ]]; then
    echo "test.sh: warning: only $free MiB free in $place; the builds and tests need about 4 GiB" >&2
  fi
done

jobs=$(nproc)
for build in "${builds[@]}"; do
  dir=build${build:+-$build}
  echo "test.sh: building and testing in $dir/"
  bench=ON
  [[ -n "$build" ]] && bench=OFF  # benchmarks measure the plain build only
  sanitize=$build
  options=()
  if [[ "$build" == clang ]]; then
    # The lock annotations are checked at compile time, by clang only.
    sanitize=""
    options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DXSP_THREAD_SAFETY=ON)
  fi
  cmake -S . -B "$dir" -G Ninja -DXSP_SANITIZE="$sanitize" -DXSP_BENCH=$bench -DXSP_WERROR=ON "${options[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # Sanitized builds run slower; their tests get more time.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout "${sanitize:+600}${sanitize:-300}"
  # Where the disk is short, a build whose tests passed makes room for the next.
  free=$(free_mib .)
  if [[ -n "$free" && "$free" -lt 3072 ]]; then
    echo "test.sh: only $free MiB free: removing $dir/, whose tests passed, to make room"
    rm -rf "$dir"
  fi
done

if [[ $fuzz -eq 1 ]]; then
  scripts/fuzz.sh --werror --seconds "${XSP_FUZZ_SECONDS:-30}"
fi
echo "test.sh: all tests passed"
