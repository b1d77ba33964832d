#!/usr/bin/env bash
# Builds xsp and runs every test: the GoogleTest suites under CTest and a
# short run of each libFuzzer target.
#
#   scripts/test.sh                    plain build in build/
#   scripts/test.sh --sanitize address ASan+UBSan build in build-address/
#   scripts/test.sh --sanitize thread  TSan build in build-thread/
#   scripts/test.sh --no-fuzz          skip the fuzz runs
#   XSP_FUZZ_SECONDS=30                length of each fuzz run
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
fuzz=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sanitize) sanitize="${2:?--sanitize needs address or thread}"; shift 2 ;;
    --no-fuzz) fuzz=0; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if ! command -v cmake >/dev/null || ! pkg-config --exists libmicrohttpd 2>/dev/null; then
  scripts/install-deps.sh
fi

dir=build${sanitize:+-$sanitize}
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DXSP_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300

if [[ $fuzz -eq 1 && -z "$sanitize" ]]; then
  scripts/fuzz.sh --seconds "${XSP_FUZZ_SECONDS:-30}"
fi
echo "test.sh: all tests passed ($dir)"
