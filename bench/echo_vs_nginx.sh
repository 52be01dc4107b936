#!/usr/bin/env bash
# EchoString through wyvhost against nginx serving a static file with the
# same body, both over keep-alive connections with 64 concurrent clients
# (wrk), measured side by side in one run: rounds of each in turns, every
# round printed. Prints the medians of both rates and of the rounds' ratios;
# exits 1 when the host reaches less than half of nginx's rate or when any
# request failed.
#
#   bench/echo_vs_nginx.sh [build dir] [seconds per run] [rounds]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/host.sh
source "$ROOT/bench/host.sh"
BUILD="${1:-$ROOT/build}"
SECONDS_EACH="${2:-5}"
ROUNDS="${3:-3}"
CONNS=64
# A few wrk threads per side leave most processors to the servers.
WRK_THREADS="${WRK_THREADS:-4}"

HOST_BIN="$BUILD/bin/wyvhost"
LIB="$BUILD/wyviview/libWyvIViewRest.so"
for f in "$HOST_BIN" "$LIB"; do
  [ -e "$f" ] || { echo "missing $f: build the targets wyvhost and WyvIViewRest first" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/deps.sh" >&2; exit 2; }
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$NGINX" ] || { echo "nginx is missing: run scripts/deps.sh" >&2; exit 2; }

WORK="$(mktemp -d /tmp/wyv-bench.XXXXXX)"
HOST_PID=""
NGINX_PID=""
cleanup() {
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
# nginx workers run as an unprivileged user when started by root.
chmod 755 "$WORK"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# The host, on a free port.
start_wyvhost "$HOST_BIN" "$LIB" "$WORK/host.out"
ECHO_URL="http://127.0.0.1:$HOST_PORT/datasnap/rest/TWyvIViewREST/EchoString/abc"
BODY="$(curl -sf "$ECHO_URL")"

# nginx, serving the same bytes with the same content type.
NGINX_PORT="$(free_port)"
mkdir -p "$WORK/www" "$WORK/logs"
printf '%s' "$BODY" >"$WORK/www/echo.json"
chmod -R a+rX "$WORK/www"
WORKERS="$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))"
cat >"$WORK/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes $WORKERS;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK/tmp_body;
  proxy_temp_path $WORK/tmp_proxy;
  fastcgi_temp_path $WORK/tmp_fcgi;
  uwsgi_temp_path $WORK/tmp_uwsgi;
  scgi_temp_path $WORK/tmp_scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/www;
    location / { default_type application/json; }
  }
}
EOF
"$NGINX" -p "$WORK" -c "$WORK/nginx.conf" 2>"$WORK/nginx.err" &
NGINX_PID=$!
NGINX_URL="http://127.0.0.1:$NGINX_PORT/echo.json"
for _ in $(seq 1 100); do
  curl -sf "$NGINX_URL" >/dev/null 2>&1 && break
  sleep 0.05
done
[ "$(curl -sf "$NGINX_URL")" = "$BODY" ] || { echo "nginx did not start:"; cat "$WORK/nginx.err"; exit 2; } >&2

# Both run with the same settings: a short warm-up each, then ROUNDS rounds
# of one measured run each, the two in turns; the verdict is the median of
# the rounds' ratios, so one busy moment of the machine cannot decide it.
run() {  # url -> "requests/s failed"
  local out
  out="$(wrk -t"$WRK_THREADS" -c"$CONNS" -d"${SECONDS_EACH}s" --latency "$1")"
  local rate errors non2xx
  rate="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  errors="$(awk '/Socket errors/ {gsub(",",""); s=0; for(i=4;i<=NF;i+=2) s+=$i; print s}' <<<"$out")"
  non2xx="$(awk '/Non-2xx/ {print $NF}' <<<"$out")"
  echo "${rate:-0} $(( ${errors:-0} + ${non2xx:-0} ))"
}
wrk -t2 -c"$CONNS" -d1s "$ECHO_URL" >/dev/null
wrk -t2 -c"$CONNS" -d1s "$NGINX_URL" >/dev/null
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
HOST_RATES=() NGINX_RATES=() RATIOS=()
HOST_FAIL=0 NGINX_FAIL=0
for round in $(seq 1 "$ROUNDS"); do
  read -r n_rate n_fail <<<"$(run "$NGINX_URL")"
  read -r h_rate h_fail <<<"$(run "$ECHO_URL")"
  HOST_FAIL=$((HOST_FAIL + h_fail))
  NGINX_FAIL=$((NGINX_FAIL + n_fail))
  ratio="$(awk -v a="$h_rate" -v b="$n_rate" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
  HOST_RATES+=("$h_rate") NGINX_RATES+=("$n_rate") RATIOS+=("$ratio")
  printf 'round %d: nginx %12.0f requests/s, wyvhost %12.0f requests/s, ratio %s\n' "$round" "$n_rate" "$h_rate" "$ratio"
done
HOST_RATE="$(printf '%s\n' "${HOST_RATES[@]}" | median)"
NGINX_RATE="$(printf '%s\n' "${NGINX_RATES[@]}" | median)"
RATIO="$(printf '%s\n' "${RATIOS[@]}" | median)"
printf 'wyvhost EchoString : %12.0f requests/s (median), %d failed\n' "$HOST_RATE" "$HOST_FAIL"
printf 'nginx static file  : %12.0f requests/s (median), %d failed\n' "$NGINX_RATE" "$NGINX_FAIL"
printf 'ratio host/nginx   : %s, median of %d rounds (goal >= 0.5)\n' "$RATIO" "$ROUNDS"
awk -v r="$RATIO" -v f="$HOST_FAIL" 'BEGIN { exit !(r >= 0.5 && f == 0) }'
