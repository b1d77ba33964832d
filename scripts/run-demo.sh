#!/usr/bin/env bash
# Builds xsp when needed and runs the gateway on the embedded demo hub:
# a demo hub store and file directory in ./xsp-demo, served on
# http://127.0.0.1:8480/ (XSP_HTTP_PORT, XSP_HTTP_ADDRESS). Extra options go
# to xspd (see build/bin/xspd --help). Stop it with Ctrl-C.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
if ! command -v cmake >/dev/null || ! pkg-config --exists libmicrohttpd 2>/dev/null; then
  scripts/install-deps.sh
fi
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja >/dev/null
fi
cmake --build build -j "$(nproc)" --target xspd xsphub qxcmd deletesit
exec build/bin/xspd --demo "$@"
