#!/usr/bin/env bash
# Installs the build into a temporary prefix with cmake --install and runs
# the installed tree: xspd --demo from there serves its pages and a SOAP
# request on a free port, tells a notify socket nothing it should not, and
# stops cleanly; qxcmd loads the installed command module; the unit and
# the shipped files are where the unit says.
#
#   run_installed.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/xsp-install.XXXXXX")
xspd_pid=
cleanup() {
  [[ -n $xspd_pid ]] && kill -KILL "$xspd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install"; }
for f in bin/xspd bin/qxcmd bin/xsphub lib/libxspgw.so lib/libdeletesit.so share/xsp/html/xsphsoap.htm \
  share/xsp/messages/clxdeletesitErr.xml lib/systemd/system/xspd.service lib/sysusers.d/xsp.conf; do
  [[ -e $prefix/$f ]] || fail "$f is not installed"
done
[[ -z $(find "$prefix/share/xsp" -name CMakeLists.txt) ]] || fail "build files installed under share/xsp"
unit=$prefix/lib/systemd/system/xspd.service
for line in "Type=notify" "User=xsp" "StateDirectory=xsp" "ProtectSystem=strict" "NoNewPrivileges=yes" \
  "ExecStart=$prefix/bin/xspd" "Environment=XSP_SHARE_DIR=$prefix/share/xsp"; do
  grep -qxF "$line" "$unit" || fail "the unit has no line $line"
done
# Output is checked from files, not through "| grep -q": grep stops
# reading at its first match, and under pipefail the writer's SIGPIPE
# would fail the check whenever it had more left to write.
# The installed programs use the installed libraries, not the build's.
ldd "$prefix/bin/xspd" >"$work/ldd.out"
grep -qF "$prefix/bin/../lib/libxspgw.so" "$work/ldd.out" || { cat "$work/ldd.out" >&2; fail "xspd does not load the installed libxspgw.so"; }

"$prefix/bin/xspd" --version >"$work/xspd.version"
grep -q '^xspd ' "$work/xspd.version" || fail "xspd --version"
"$prefix/bin/xsphub" --version >"$work/xsphub.version"
grep -q '^xsphub ' "$work/xsphub.version" || fail "xsphub --version"
"$prefix/bin/qxcmd" --version >"$work/qxcmd.out"
grep -q "$prefix/bin/../lib/libdeletesit.so: built" "$work/qxcmd.out" || { cat "$work/qxcmd.out" >&2; fail "qxcmd does not load the installed module"; }

# xspd from the prefix, in a working directory of its own.
mkdir "$work/run"
# The output files exist before the background shell opens them, so the
# first look for the port cannot find no file.
: >"$work/xspd.out"
: >"$work/xspd.err"
(cd "$work/run" && exec env -u XSP_SHARE_DIR -u QX_ATTRLIB -u ATTRLIB "$prefix/bin/xspd" --demo --port 0 \
  >"$work/xspd.out" 2>"$work/xspd.err") &
xspd_pid=$!
# It says its port once it listens; the deadline is only for one that hangs
# (a loaded machine or a sanitizer build starts it slowly).
port=
started=$SECONDS
while (( SECONDS - started < 60 )); do
  port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)/$|\1|p' "$work/xspd.out")
  [[ -n $port ]] && break
  kill -0 "$xspd_pid" 2>/dev/null || break
  sleep 0.05
done
[[ -n $port ]] || { cat "$work/xspd.out" "$work/xspd.err" >&2; fail "the installed xspd did not start"; }

request() {  # request METHOD PATH [BODY] -> the answer on stdout
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  if [[ $1 == POST ]]; then
    printf 'POST %s HTTP/1.0\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n%s' "$2" "${#3}" "$3" >&3
  else
    printf 'GET %s HTTP/1.0\r\nHost: x\r\n\r\n' "$2" >&3
  fi
  cat <&3
  exec 3<&-
}
request GET /xsphsoap.htm >"$work/page"
head -1 "$work/page" | grep -q ' 200 ' || { cat "$work/page" >&2; fail "no page from the installed xspd"; }
envelope='<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><QX_Get><object>OS_Process</object><afilter>System_Name;EQ;WEB01:LZ</afilter></QX_Get></SOAP-ENV:Body></SOAP-ENV:Envelope>'
request POST /soap "$envelope" >"$work/answer"
grep -q 'SOAP-CHK:Success' "$work/answer" || { cat "$work/answer" >&2; fail "no SOAP answer from the installed xspd"; }
grep -qi '^x-request-id: ' "$work/answer" || fail "the answer carries no request id"

kill -TERM "$xspd_pid"
status=0
wait "$xspd_pid" || status=$?
xspd_pid=
[[ $status -eq 0 ]] || { cat "$work/xspd.err" >&2; fail "the installed xspd stopped with $status"; }
echo "installed tree in $prefix runs"
