#!/usr/bin/env bash
# Installs the Debian packages xsp needs to build, test and benchmark.
# Safe to run again: apt-get skips what is already current.
set -euo pipefail

packages=(
  # One package per line, so that additions merge cleanly.
  build-essential
  cmake
  ninja-build
  pkg-config
  clang
  libclang-rt-dev
  libexpat1
  libexpat1-dev
  libsqlite3-dev
  sqlite3
  libmicrohttpd-dev
  libcurl4-openssl-dev
  libxslt1-dev
  libxml2-dev
  nlohmann-json3-dev
  python3
  libgtest-dev
  libgmock-dev
  googletest
  libbenchmark-dev
  curl
  nodejs
  # Hub stores on PostgreSQL: the client library, and the server the tests start.
  libpq-dev
  postgresql
  # SOAP toolkits of the interop tests (tests/interop)
  python3-zeep
  gsoap
  libgsoap-dev
  # The browser tests (tests/browser): Chromium driven by playwright-core,
  # which npm installs from tests/browser/package-lock.json below.
  chromium
  # TLS on the shared socket (GnuTLS under libmicrohttpd), throw-away
  # certificates in tests, and the metrics parser the tests read with.
  libgnutls28-dev
  # HMAC-SHA-256 of remembered hub log-ons (hubstore), nettle under GnuTLS.
  nettle-dev
  openssl
  python3
  python3-prometheus-client
)
# Load tools for bench/ only; installed with --bench.
bench_packages=(
  wrk
  nginx-light
  # The stylesheet benchmark's baseline (bench/meta).
  xsltproc
)

want=("${packages[@]}")
if [[ "${1:-}" == "--bench" ]]; then
  want+=("${bench_packages[@]}")
fi

if [[ "$(id -u)" -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    exec sudo -n "$0" "$@"
  fi
  echo "install-deps.sh: must run as root (apt-get); run: sudo $0 $*" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# Refresh the package lists so that expat and the other libraries come at
# Debian's current security build, not whatever the image was made with.
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${want[@]}" >/dev/null
echo "install-deps.sh: packages installed: ${want[*]}"

# Debian's npm, unless the installed nodejs carries an npm of its own (and
# then conflicts with Debian's).
if ! command -v npm >/dev/null 2>&1; then
  apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
# The browser tests' npm packages, exactly as the lock file pins them.
browser_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/browser"
npm ci --prefix "$browser_tests" --no-audit --no-fund --loglevel=error >/dev/null
echo "install-deps.sh: npm packages installed in $browser_tests"
# node's soap package for the interop tests, exactly as their lock file pins it.
interop_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/interop"
npm ci --prefix "$interop_tests" --no-audit --no-fund --loglevel=error >/dev/null
echo "install-deps.sh: npm packages installed in $interop_tests"
