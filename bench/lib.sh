# Shared by the load benchmarks: tool checks, a work directory cleaned up
# at exit, free ports, core pinning and an nginx baseline serving one
# static file. Source it; it defines functions only.

# Exits 2 naming the first of the tools that is not installed.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh --bench)" >&2; exit 2; }
  done
}

# Makes $work, a directory of the run, and $pids, the servers the run
# starts: both go when the script exits, however it exits.
start_workspace() {
  work=$(mktemp -d)
  pids=()
  trap stop_workspace EXIT
}

stop_workspace() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# Prints the address a server announced with its "listening on URL" line in
# OUTFILE, waiting up to 10 s; exits 1 showing ERRFILE when none comes.
wait_announced() {  # wait_announced NAME OUTFILE ERRFILE
  local base="" _
  for _ in $(seq 200); do
    base=$(sed -n 's/^listening on \(https\{0,1\}:[^ ]*\)$/\1/p' "$2" 2>/dev/null)
    [[ -n $base ]] && { echo "$base"; return 0; }
    sleep 0.05
  done
  echo "$1 did not start:" >&2
  cat "$3" >&2
  exit 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Sets pin_server, pin_wrk and placement: with at least four cores the
# servers share cores 0,1 and wrk runs on 2,3, so that ratios mean the same
# on every machine.
choose_pinning() {
  local servers=$1 cores
  cores=$(nproc)
  if (( cores >= 4 )); then
    pin_server=(taskset -c 0,1)
    pin_wrk=(taskset -c 2,3)
    placement="pinned: $servers on cores 0,1, wrk on cores 2,3"
  else
    pin_server=()
    pin_wrk=()
    placement="UNPINNED ($cores cores): figures are only indicative"
  fi
}

# start_nginx WORK FILE: nginx (two workers, pinned like the server under
# test) serving the files of WORK/www by name on a free loopback port, any
# other path as WORK/www/FILE. Sets nginx_pid, nginx_base (ending in /) and
# nginx_url (FILE's address); exits when nginx does not answer.
start_nginx() {
  local work=$1 file=$2 nginx_bin port
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  port=$(free_port)
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  types { text/xml xml; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location / { try_files \$uri /$file =404; }
  }
}
CONF
  "${pin_server[@]}" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
  nginx_pid=$!
  nginx_base="http://127.0.0.1:$port/"
  nginx_url="$nginx_base$file"
  for _ in $(seq 100); do curl -sf -o /dev/null "$nginx_url" && break; sleep 0.05; done
  curl -sf -o /dev/null "$nginx_url" ||
    { echo "nginx did not start:" >&2; cat "$work/nginx/stderr" "$work/nginx/error.log" >&2 2>/dev/null; exit 1; }
}
