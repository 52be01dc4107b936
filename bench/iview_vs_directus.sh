#!/usr/bin/env bash
# A paged GetIView through wyvhost against Directus serving the same page
# from the same PostgreSQL table, and against the floor of the request:
# what the host sends to the database for it, replayed. Measured side by
# side in one run from the same 16 clients, host, Directus and the floors in
# turns over 5 rounds, each turn long enough for the host to answer a fifth
# of the given number of requests at its warm-up rate; the medians decide.
#
# The table "bench_sales" holds 100,000 rows; each request asks for page 2
# of 50 rows with amount > 500, sorted by amount descending. 16 clients over
# keep-alive (wrk, one thread per connection, so that every connection keeps
# its own session); the host logs every call (API logging is always on).
#
# The floor: one request of the host runs through a second library folder
# whose database connection passes a relay of this script, which records
# the bytes the host sends and where the server answered; a first request
# warms the pooled session, the second is the one recorded. The bench's own
# libpq client (build/bench/uPgReplay_bench) replays that request from 16
# connections: the same statements with the same values in the same round
# trips and syncs (pipeline mode), the statements the host keeps prepared
# prepared once per connection, the page and count unnamed with their
# values bound, the session's reset as the host sends it; only the request
# row's key is fresh in every replay. It follows whatever the host sends, so
# it needs no change when the host's statements do.
# The prepared floor, a second line: the same request as a pgbench script,
# one pipeline per round trip, every statement prepared (the page too) with
# its values written in, without the session's reset (what follows the
# call-log row); one script run counts as one request. It is printed, not
# judged.
#
# For each peer and round the script prints answers per second, the median
# and the 99th-percentile latency; for the host also the database's
# transactions and its backends' CPU time per request, counted over the
# host's own connections only (application_name "wyv"; the transactions over
# the host's turn, in which no other client works); for the host and the
# floors alike the whole database server's CPU time per request. Each round
# ends with its ratios and the load average at its start and end. The host's
# resident size is sampled every half second over its measured turns.
#
# With --split the database runs on the first half of the processors and
# the host, Directus, wrk and both floors' clients on the other half
# (taskset), and the run is judged by the host's own share of the floor:
# with the database held to half the processors the host waits on it, while
# Directus is bound by its own process, so their ratio is printed only.
#
# Exits 1 unless the host answers at least 35 times Directus' rate and at
# least half the floor's rate (with --split: 85% of the floor's rate, the
# Directus ratio not judged; medians), and also when a
# request of any peer failed or answered another page, when the host
# answered fewer than the given requests over its turns, or when its
# resident size grows by more than 5% from the end of the first fifth of its
# samples to the last; exits 2 when something is missing or does not start.
#
#   bench/iview_vs_directus.sh [--split] [--before=BUILD] [build dir] [requests per peer]
#
# --before=BUILD also runs the host of a second build (another tree's build
# folder, say the one before a change) from a library folder of its own on
# the same database, in turns with the first over the rounds (which of the
# two goes first alternates by round); it prints each round's ratio of the
# first build's rate to the second's and their median, and exits 1 also
# when that median is below 0.90.
#
# Directus is installed only here, from the npm registry, into a cache
# folder outside the repository (WYV_DIRECTUS_CACHE, default
# /var/cache/wyv/directus), on the PostgreSQL that scripts/servers.sh starts.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/host.sh
source "$ROOT/bench/host.sh"
SPLIT=0
BEFORE=""
ARGS=()
for a in "$@"; do
  case "$a" in
    --split) SPLIT=1 ;;
    --before=*) BEFORE="${a#--before=}" ;;
    *) ARGS+=("$a") ;;
  esac
done
set -- "${ARGS[@]+"${ARGS[@]}"}"
BUILD="${1:-$ROOT/build}"
REQUESTS="${2:-10000}"
CLIENTS=16
WARM_SECONDS=5
MAX_SECONDS=240
# The last Directus release that runs on Node.js 20.
DIRECTUS_VERSION=11.3.5
DIRECTUS_CACHE="${WYV_DIRECTUS_CACHE:-/var/cache/wyv/directus}"
MIN_RATIO=35
MIN_FLOOR_SHARE=50
if [ "$SPLIT" = 1 ]; then MIN_RATIO=0 MIN_FLOOR_SHARE=85; fi
MAX_RSS_GROWTH=5
ROUNDS=5
MIN_BEFORE_RATIO=0.90
PGBENCH=/usr/lib/postgresql/15/bin/pgbench

HOST_BIN="$BUILD/bin/wyvhost"
LIB="$BUILD/wyviview/libWyvIViewRest.so"
REPLAY="$BUILD/bench/uPgReplay_bench"
for f in "$HOST_BIN" "$LIB" "$REPLAY" ${BEFORE:+"$BEFORE/bin/wyvhost" "$BEFORE/wyviview/libWyvIViewRest.so"}; do
  [ -e "$f" ] || { echo "missing $f: build the targets wyvhost, WyvIViewRest and uPgReplay_bench first" >&2; exit 2; }
done
for c in wrk node npm psql curl python3 taskset; do
  command -v "$c" >/dev/null || { echo "$c is missing: run scripts/deps.sh" >&2; exit 2; }
done
[ -x "$PGBENCH" ] || { echo "$PGBENCH is missing: run scripts/deps.sh" >&2; exit 2; }

WORK="$(mktemp -d /tmp/wyv-ivbench.XXXXXX)"
chmod 755 "$WORK"
HOST_PID=""
CAPTURE_PID=""
RELAY_PID=""
BEFORE_PID=""
DIRECTUS_PID=""
SAMPLER=""
cleanup() {
  [ -n "$SAMPLER" ] && kill "$SAMPLER" 2>/dev/null || true
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null || true
  [ -n "$CAPTURE_PID" ] && kill "$CAPTURE_PID" 2>/dev/null && wait "$CAPTURE_PID" 2>/dev/null || true
  [ -n "$RELAY_PID" ] && kill "$RELAY_PID" 2>/dev/null && wait "$RELAY_PID" 2>/dev/null || true
  [ -n "$BEFORE_PID" ] && kill "$BEFORE_PID" 2>/dev/null && wait "$BEFORE_PID" 2>/dev/null || true
  [ -n "$DIRECTUS_PID" ] && kill "$DIRECTUS_PID" 2>/dev/null && wait "$DIRECTUS_PID" 2>/dev/null || true
  "$ROOT/scripts/servers.sh" stop "$WORK/servers" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- Directus
DIRECTUS_CLI="$DIRECTUS_CACHE/node_modules/directus/cli.js"
installed_version() {
  node -e 'try { console.log(require(process.argv[1]).version) } catch (e) { console.log("") }' \
    "$DIRECTUS_CACHE/node_modules/directus/package.json"
}
if [ "$(installed_version)" != "$DIRECTUS_VERSION" ]; then
  echo "installing directus@$DIRECTUS_VERSION into $DIRECTUS_CACHE ..."
  mkdir -p "$DIRECTUS_CACHE"
  npm install --prefix "$DIRECTUS_CACHE" --no-audit --no-fund --loglevel=error \
    "directus@$DIRECTUS_VERSION" >"$WORK/npm.log" 2>&1 \
    || { echo "npm install failed:"; tail -30 "$WORK/npm.log"; exit 2; } >&2
fi
[ -e "$DIRECTUS_CLI" ] || { echo "no $DIRECTUS_CLI after the install" >&2; exit 2; }

# ---------------------------------------------------------------- database
# With --split the servers start on the first half of the processors and
# everything after them on the other half: a process keeps the processors
# of the shell that starts it.
if [ "$SPLIT" = 1 ]; then
  read -r DB_CPUS PEER_CPUS <<<"$(python3 -c 'import os
c = sorted(os.sched_getaffinity(0))
h = len(c) // 2
print(",".join(map(str, c[:h])), ",".join(map(str, c[h:])))')"
  [ -n "$PEER_CPUS" ] || { echo "--split needs at least two processors" >&2; exit 2; }
  echo "split: the database on processors $DB_CPUS, the host, Directus and the clients on $PEER_CPUS"
  taskset -p -c "$DB_CPUS" $$ >/dev/null
fi
start_sample_pg "$ROOT" "$WORK"
[ "$SPLIT" = 1 ] && taskset -p -c "$PEER_CPUS" $$ >/dev/null

# The table, the view over it, one session per client.
{
  cat <<'SQL'
create table bench_sales (id integer primary key, region varchar(20), city varchar(20),
  amount numeric(12,2) not null);
insert into bench_sales
  select g, case when g % 2 = 0 then 'East' else 'West' end, 'C' || (g % 50),
         ((g::bigint * 7919) % 100003) / 100.0
  from generate_series(1, 100000) g;
create index bench_sales_amount on bench_sales (amount);
insert into iviews (name, caption, blobno, props) values ('iv_bench', 'Benchmark sales', 1,
  '<root><iview cat="iview"><a0>iv_bench</a0><a2>Benchmark sales</a2><a32>1</a32></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select b.id, b.region, b.city, b.amount from bench_sales b</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<id cat="querycol"><a1>q1</a1><a2>id</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></id>'
  '<region cat="querycol"><a1>q1</a1><a2>region</a2><a3>Region</a3><a4>Character</a4><a5>0</a5><a17>80</a17></region>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>80</a17></city>'
  '<amount cat="querycol"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a17>90</a17></amount>'
  '</root>');
insert into vxuseraccess (rname, sname, stype, blobno, props) values ('sales', 'iv_bench', 'i', 1, '<root></root>');
SQL
  for i in $(seq 1 "$CLIENTS"); do
    printf "insert into vxmconnections (sessionid, username, usergroup, usergroupno, userroles, pageaccess, project, appvars, logintime) values ('SESS-BENCH-%02d', 'demo', 'sales', '2', 'sales,viewer', '', 'wyvdemo,english', '', '2026-01-05');\n" "$i"
    printf "insert into vxmaudit (sessionid, username, logintime, logouttime, ipaddress) values ('SESS-BENCH-%02d', 'demo', '2026-01-05', null, '127.0.0.1');\n" "$i"
  done
  # Statistics for the planner over the metadata tables too, as the
  # README's deploy notes ask.
  echo "set client_min_messages = error; analyze;"
} | app >/dev/null

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# ---------------------------------------------------------------- wyvhost
APP_DIR="$WORK/app"
make_app_dir "$ROOT" "$BUILD" "$APP_DIR"
start_wyvhost "$HOST_BIN" "$APP_DIR/libWyvIViewRest.so" "$WORK/host.out"
HOST_URL="http://127.0.0.1:$HOST_PORT/datasnap/rest/TWyvIViewREST/GetIView"
iview_body() {  # session number
  printf '{"getiview":{"s":"SESS-BENCH-%02d","vlxapp":"wyvdemo","name":"iv_bench","sqlpagination":"true","pageno":"2","pagesize":"50","fcolnm":"Amount","fcolval1":"500","fcolopr":"greater than","scol":"4","sorder":"desc"}}' "$1"
}

# ---------------------------------------------------------------- the floor
# The same request through a library folder of its own whose connection
# passes the relay: the second request runs on a warm, pooled session with
# its statements prepared, as every measured request does.
cat >"$WORK/relay.py" <<'PY'
import os, signal, socket, struct, sys, threading
listen_port_file, upstream_host, upstream_port, out = sys.argv[1:5]
lock = threading.Lock()
log = open(out, "wb", buffering=0)
last = {}
def record(kind, conn, data=b""):
    with lock:
        # The server's answer is noted once after each thing the client sent.
        if kind == b"S" and last.get(conn) != b"C":
            return
        last[conn] = kind
        log.write(kind + struct.pack(">II", conn, len(data)) + data)
def on_mark(*_):
    record(b"M", 0)
signal.signal(signal.SIGUSR1, on_mark)
def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise EOFError
        b += c
    return b
def serve(conn, client):
    try:
        up = socket.create_connection((upstream_host, int(upstream_port)))
        up.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        record(b"O", conn)
        # Encryption asked for is refused here, so that the bytes stay readable.
        while True:
            head = recv_exact(client, 8)
            n, code = struct.unpack(">II", head)
            if n == 8 and code in (80877103, 80877104):
                client.sendall(b"N")
                continue
            first = head + recv_exact(client, n - 8)
            break
        record(b"C", conn, first)
        up.sendall(first)
        def down():
            try:
                while True:
                    d = up.recv(65536)
                    if not d:
                        break
                    record(b"S", conn)
                    client.sendall(d)
            except OSError:
                pass
            try:
                client.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        t = threading.Thread(target=down, daemon=True)
        t.start()
        while True:
            d = client.recv(65536)
            if not d:
                break
            record(b"C", conn, d)
            up.sendall(d)
        up.shutdown(socket.SHUT_WR)
        t.join()
    except (OSError, EOFError):
        pass
    finally:
        record(b"E", conn)
        client.close()
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(64)
with open(listen_port_file + ".tmp", "w") as f:
    f.write(str(srv.getsockname()[1]))
os.rename(listen_port_file + ".tmp", listen_port_file)
n = 0
while True:
    c, _ = srv.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    n += 1
    threading.Thread(target=serve, args=(n, c), daemon=True).start()
PY
CAPTURE="$WORK/capture.bin"
python3 "$WORK/relay.py" "$WORK/relay.port" "$WYV_PG_HOST" "$WYV_PG_PORT" "$CAPTURE" &
RELAY_PID=$!
for _ in $(seq 1 100); do
  [ -s "$WORK/relay.port" ] && break
  sleep 0.05
done
[ -s "$WORK/relay.port" ] || { echo "the relay did not start" >&2; exit 2; }
CAPTURE_DIR="$WORK/capture"
mkdir -p "$CAPTURE_DIR"
cp -r "$BUILD"/wyviview/. "$CAPTURE_DIR"/
cp "$ROOT/sample/vxprops.xml" "$ROOT/sample/wyvservice.xml" "$CAPTURE_DIR"/
sed -e "s|<dbcon>127.0.0.1:5432</dbcon>|<dbcon>127.0.0.1:$(cat "$WORK/relay.port")</dbcon>|" \
  "$ROOT/sample/vxapps.xml" >"$CAPTURE_DIR/vxapps.xml"
MAIN_PID=$HOST_PID MAIN_PORT=$HOST_PORT
start_wyvhost "$HOST_BIN" "$CAPTURE_DIR/libWyvIViewRest.so" "$WORK/capture.out"
CAPTURE_PID=$HOST_PID CAPTURE_URL="http://127.0.0.1:$HOST_PORT/datasnap/rest/TWyvIViewREST/GetIView"
HOST_PID=$MAIN_PID HOST_PORT=$MAIN_PORT
if [ -n "$BEFORE" ]; then
  make_app_dir "$ROOT" "$BEFORE" "$WORK/before"
  start_wyvhost "$BEFORE/bin/wyvhost" "$WORK/before/libWyvIViewRest.so" "$WORK/before.out"
  BEFORE_PID=$HOST_PID BEFORE_URL="http://127.0.0.1:$HOST_PORT/datasnap/rest/TWyvIViewREST/GetIView"
  HOST_PID=$MAIN_PID HOST_PORT=$MAIN_PORT
fi
# What the host sends after an answer (a reset at release) is in the
# capture once it stands still.
settled_capture() {
  local a b
  a=$(stat -c %s "$CAPTURE")
  for _ in $(seq 1 40); do
    sleep 0.25
    b=$(stat -c %s "$CAPTURE")
    [ "$a" = "$b" ] && return
    a=$b
  done
}
curl -sf -H 'Content-Type: application/json' -d "$(iview_body 1)" "$CAPTURE_URL" >/dev/null
settled_capture
kill -USR1 "$RELAY_PID"
curl -sf -H 'Content-Type: application/json' -d "$(iview_body 1)" "$CAPTURE_URL" >/dev/null
settled_capture
kill -USR1 "$RELAY_PID"
settled_capture
kill "$CAPTURE_PID" 2>/dev/null && wait "$CAPTURE_PID" 2>/dev/null || true
CAPTURE_PID=""
kill "$RELAY_PID" 2>/dev/null && wait "$RELAY_PID" 2>/dev/null || true
RELAY_PID=""
"$REPLAY" show "$CAPTURE" || exit 2
"$REPLAY" pgbench "$CAPTURE" "$WORK/floor.sql" "insert into vxmwslog" vxrequest || exit 2
FLOOR_CONNINFO="host=$WYV_PG_HOST port=$WYV_PG_PORT user=wyvdemo password=wyvdemo dbname=wyvdemo"

# ---------------------------------------------------------------- Directus
DIRECTUS_PORT="$(free_port)"
DIRECTUS_DIR="$WORK/directus"
mkdir -p "$DIRECTUS_DIR/uploads" "$DIRECTUS_DIR/extensions"
ADMIN_PASSWORD="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
export KEY SECRET
KEY="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
SECRET="$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')"
export HOST=127.0.0.1 PORT="$DIRECTUS_PORT" PUBLIC_URL="http://127.0.0.1:$DIRECTUS_PORT"
export DB_CLIENT=pg DB_HOST="$WYV_PG_HOST" DB_PORT="$WYV_PG_PORT" DB_DATABASE=wyvdemo DB_USER=wyvdemo DB_PASSWORD=wyvdemo
export ADMIN_EMAIL=bench@example.com ADMIN_PASSWORD
export TELEMETRY=false LOG_STYLE=raw ACCESS_TOKEN_TTL=2h CACHE_ENABLED=false RATE_LIMITER_ENABLED=false
export STORAGE_LOCATIONS=local STORAGE_LOCAL_ROOT="$DIRECTUS_DIR/uploads" EXTENSIONS_PATH="$DIRECTUS_DIR/extensions"
export NODE_ENV=production
(cd "$DIRECTUS_DIR" && node "$DIRECTUS_CLI" bootstrap) >"$WORK/directus-bootstrap.log" 2>&1 \
  || { echo "directus bootstrap failed:"; tail -30 "$WORK/directus-bootstrap.log"; exit 2; } >&2
(cd "$DIRECTUS_DIR" && exec node "$DIRECTUS_CLI" start) >"$WORK/directus.log" 2>&1 &
DIRECTUS_PID=$!
DIRECTUS_BASE="http://127.0.0.1:$DIRECTUS_PORT"
for _ in $(seq 1 600); do
  curl -sf "$DIRECTUS_BASE/server/ping" >/dev/null 2>&1 && break
  kill -0 "$DIRECTUS_PID" 2>/dev/null || break
  sleep 0.1
done
curl -sf "$DIRECTUS_BASE/server/ping" >/dev/null || { echo "directus did not start:"; tail -30 "$WORK/directus.log"; exit 2; } >&2
DIRECTUS_PATH="/items/bench_sales?fields=id,region,city,amount&filter%5Bamount%5D%5B_gt%5D=500&sort=-amount&limit=50&page=2"
# One login, so one session, per client.
: >"$WORK/tokens"
for _ in $(seq 1 "$CLIENTS"); do
  curl -sf -H 'Content-Type: application/json' \
    -d "{\"email\":\"$ADMIN_EMAIL\",\"password\":\"$ADMIN_PASSWORD\"}" "$DIRECTUS_BASE/auth/login" \
    | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["access_token"])' >>"$WORK/tokens"
done
unset KEY SECRET ADMIN_PASSWORD DB_PASSWORD

# Both peers serve the same page: the same ids in the same order.
curl -sf -H 'Content-Type: application/json' -d "$(iview_body 1)" "$HOST_URL" >"$WORK/host.page"
curl -sf -H "Authorization: Bearer $(head -1 "$WORK/tokens")" "$DIRECTUS_BASE$DIRECTUS_PATH" >"$WORK/directus.page"
python3 - "$WORK/host.page" "$WORK/directus.page" <<'PY' || exit 2
import json, sys
host = json.load(open(sys.argv[1]))["result"][0]
rows = [r for r in host.get("row", []) if not r.get("vxrowtype")]
directus = json.load(open(sys.argv[2]))["data"]
a = [int(r["id"]) for r in rows]
b = [int(r["id"]) for r in directus]
if len(a) != 50 or a != b:
    sys.exit("the peers answer different pages: %s ... against %s ..." % (a[:5], b[:5]))
PY

# ---------------------------------------------------------------- the client
# One wrk thread per connection: the thread's number picks its session (the
# host) or its login's token (Directus). An answer other than 200 with the
# peer's own rows counts as failed.
cat >"$WORK/bench.lua" <<'LUA'
local threads = {}
local tokens = {}
function setup(thread)
  table.insert(threads, thread)
  local id = #threads
  thread:set("id", id)
  thread:set("token", tokens[id] or "")
end
function init(args)
  if args[1] == "host" then
    local body = string.format('{"getiview":{"s":"SESS-BENCH-%02d","vlxapp":"wyvdemo","name":"iv_bench",'
      .. '"sqlpagination":"true","pageno":"2","pagesize":"50","fcolnm":"Amount","fcolval1":"500",'
      .. '"fcolopr":"greater than","scol":"4","sorder":"desc"}}', id)
    req = wrk.format("POST", wrk.path, {["Content-Type"] = "application/json"}, body)
    marker = '"row":['
  else
    req = wrk.format("GET", wrk.path, {["Authorization"] = "Bearer " .. token})
    marker = '{"data":[{'
  end
  wrong = 0
end
function request() return req end
function response(status, headers, body)
  if status ~= 200 or body:find(marker, 1, true) == nil or body:find('"error"', 1, true) ~= nil then
    wrong = wrong + 1
  end
end
function done(summary, latency, requests)
  local w = 0
  for _, t in ipairs(threads) do w = w + (t:get("wrong") or 0) end
  local e = summary.errors
  io.write(string.format("bench-requests %d\n", summary.requests))
  io.write(string.format("bench-duration-us %d\n", summary.duration))
  io.write(string.format("bench-failed %d\n", w + e.connect + e.read + e.write + e.status + e.timeout))
  io.write(string.format("bench-p50-us %d\n", latency:percentile(50)))
  io.write(string.format("bench-p99-us %d\n", latency:percentile(99)))
end
LUA
# The tokens, read by setup() in wrk's main state.
{
  echo "tokens = {"
  sed 's/.*/  "&",/' "$WORK/tokens"
  echo "}"
  cat "$WORK/bench.lua"
} >"$WORK/bench-directus.lua"
sed -i 's/^local tokens = {}$//' "$WORK/bench-directus.lua"

run() {  # kind url lua seconds -> wrk output
  wrk -t"$CLIENTS" -c"$CLIENTS" -d"$4"s --timeout 10s -s "$3" "$2" -- "$1"
}
field() { awk -v k="$1" '$1 == k {print $2}' "$2"; }

# The database's transactions so far, and the CPU time (clock ticks) of the
# host's own backends now alive: a pooled session lives across the turns.
db_xacts() {
  admin -d postgres -c "select xact_commit + xact_rollback from pg_stat_database where datname = 'wyvdemo'"
}
host_backend_ticks() {
  local total=0 pid t
  for pid in $(admin -d postgres -c "select pid from pg_stat_activity where datname = 'wyvdemo' and application_name = 'wyv'"); do
    t=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)
    total=$((total + t))
  done
  echo "$total"
}
# The CPU time (clock ticks) of the whole database server so far: the
# postmaster with its live processes, and what its ended ones (the floor's
# pgbench backends) left in its children's count.
server_ticks() {
  local pm total pid
  pm=$(head -1 "$WORK/servers/pg/postmaster.pid")
  total=$(awk '{print $14 + $15 + $16 + $17}' "/proc/$pm/stat")
  for pid in $(cat "/proc/$pm/task/$pm/children" 2>/dev/null); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
# A backend hands its counts to the statistics at most a second after it
# goes idle: wait (bounded) until they stand still.
settled_xacts() {
  local a b
  a=$(db_xacts)
  for _ in $(seq 1 40); do
    sleep 0.5
    b=$(db_xacts)
    [ "$a" = "$b" ] && break
    a=$b
  done
  echo "$a"
}

HOST_BASE_URL="http://127.0.0.1:$HOST_PORT/datasnap/rest/TWyvIViewREST/GetIView"
run host "$HOST_BASE_URL" "$WORK/bench.lua" "$WARM_SECONDS" >"$WORK/warm-host.out"
[ -n "$BEFORE" ] && run host "$BEFORE_URL" "$WORK/bench.lua" "$WARM_SECONDS" >"$WORK/warm-before.out"
run directus "$DIRECTUS_BASE$DIRECTUS_PATH" "$WORK/bench-directus.lua" "$WARM_SECONDS" >"$WORK/warm-directus.out"
# A floor's backends end after its client: their CPU time is the server's
# once they are gone (bounded wait).
backends_gone() {  # application_name
  for _ in $(seq 1 100); do
    [ "$(admin -d postgres -c "select count(*) from pg_stat_activity where application_name = '$1'")" = 0 ] && return
    sleep 0.05
  done
}
replay_run() {  # seconds output
  "$REPLAY" run "$CAPTURE" "$FLOOR_CONNINFO" "$CLIENTS" "$1" vxrequest >"$2" 2>&1 \
    || { echo "the replay failed:"; tail -20 "$2"; exit 2; } >&2
  backends_gone wyvfloor
}
prepared_run() {  # seconds output
  PGPASSWORD=wyvdemo "$PGBENCH" -h "$WYV_PG_HOST" -p "$WYV_PG_PORT" -U wyvdemo -n -M prepared \
    -c "$CLIENTS" -j "$CLIENTS" -T "$1" -f "$WORK/floor.sql" wyvdemo >"$2" 2>&1 \
    || { echo "pgbench failed:"; tail -20 "$2"; exit 2; } >&2
  backends_gone pgbench
}
replay_run "$WARM_SECONDS" "$WORK/warm-floor.out"
prepared_run "$WARM_SECONDS" "$WORK/warm-prepared.out"
# Each turn lasts long enough for a fifth of the host's requests at its
# warm-up rate.
MEASURE_SECONDS="$(awk -v n="$REQUESTS" -v r="$(field bench-requests "$WORK/warm-host.out")" -v w="$WARM_SECONDS" \
  -v k="$ROUNDS" -v max="$MAX_SECONDS" 'BEGIN { s = (r > 0 ? int(n * 1.2 * w / r / k) + 1 : max); if (s < 10) s = 10; if (s > max) s = max; print s }')"

RSS_LOG="$WORK/rss"
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$HOST_PID/status"; }
TICK=$(getconf CLK_TCK)
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
per_request() {  # ticks before, after, requests
  awk -v a="$1" -v b="$2" -v t="$TICK" -v n="$3" 'BEGIN { print (n > 0 ? (b - a) * 1000 / t / n : 0) }'
}
: >"$WORK/rates"
before_turn() {  # round
  run host "$BEFORE_URL" "$WORK/bench.lua" "$MEASURE_SECONDS" >"$WORK/before-$1.out"
  local reqs dur
  reqs="$(field bench-requests "$WORK/before-$1.out")"; dur="$(field bench-duration-us "$WORK/before-$1.out")"
  [ -n "$reqs" ] || { echo "wrk did not finish for the second build:"; cat "$WORK/before-$1.out"; exit 2; } >&2
  awk -v k="$1" -v r="$reqs" -v d="$dur" -v f="$(field bench-failed "$WORK/before-$1.out")" \
      -v a="$(field bench-p50-us "$WORK/before-$1.out")" -v b="$(field bench-p99-us "$WORK/before-$1.out")" 'BEGIN {
    printf "round %d second build    %8d requests %9.0f/s  median %7.2f ms  p99 %7.2f ms  %d failed\n", k, r, r * 1e6 / d, a / 1000, b / 1000, f }'
  echo "before $1 $(awk -v r="$reqs" -v d="$dur" 'BEGIN { print r * 1e6 / d }') $reqs $(field bench-failed "$WORK/before-$1.out")" >>"$WORK/rates"
}
for round in $(seq 1 "$ROUNDS"); do
  LOAD0=$(loadavg)
  # the second build first in the even rounds
  if [ -n "$BEFORE" ] && [ $((round % 2)) -eq 0 ]; then before_turn "$round"; fi
  # the host, its resident size sampled every half second
  X0=$(settled_xacts)
  C0=$(host_backend_ticks)
  S0=$(server_ticks)
  ( while kill -0 "$HOST_PID" 2>/dev/null; do rss >>"$RSS_LOG" || true; sleep 0.5; done ) &
  SAMPLER=$!
  run host "$HOST_BASE_URL" "$WORK/bench.lua" "$MEASURE_SECONDS" >"$WORK/host-$round.out"
  kill "$SAMPLER" 2>/dev/null || true
  wait "$SAMPLER" 2>/dev/null || true
  SAMPLER=""
  C1=$(host_backend_ticks)
  S1=$(server_ticks)
  X1=$(settled_xacts)
  reqs="$(field bench-requests "$WORK/host-$round.out")"; dur="$(field bench-duration-us "$WORK/host-$round.out")"
  [ -n "$reqs" ] || { echo "wrk did not finish for the host:"; cat "$WORK/host-$round.out"; exit 2; } >&2
  awk -v k="$round" -v r="$reqs" -v d="$dur" -v f="$(field bench-failed "$WORK/host-$round.out")" \
      -v a="$(field bench-p50-us "$WORK/host-$round.out")" -v b="$(field bench-p99-us "$WORK/host-$round.out")" \
      -v x0="$X0" -v x1="$X1" -v c0="$C0" -v c1="$C1" -v s0="$S0" -v s1="$S1" -v t="$TICK" 'BEGIN {
    printf "round %d wyvhost         %8d requests %9.0f/s  median %7.2f ms  p99 %7.2f ms  %d failed  %.1f transactions, backend CPU %.3f ms, server CPU %.3f ms per request\n",
      k, r, r * 1e6 / d, a / 1000, b / 1000, f, (x1 - x0) / r, (c1 - c0) * 1000 / t / r, (s1 - s0) * 1000 / t / r }'
  echo "host $round $(awk -v r="$reqs" -v d="$dur" 'BEGIN { print r * 1e6 / d }') $reqs $(field bench-failed "$WORK/host-$round.out")" >>"$WORK/rates"
  if [ -n "$BEFORE" ] && [ $((round % 2)) -eq 1 ]; then before_turn "$round"; fi

  run directus "$DIRECTUS_BASE$DIRECTUS_PATH" "$WORK/bench-directus.lua" "$MEASURE_SECONDS" >"$WORK/directus-$round.out"
  reqs="$(field bench-requests "$WORK/directus-$round.out")"; dur="$(field bench-duration-us "$WORK/directus-$round.out")"
  [ -n "$reqs" ] || { echo "wrk did not finish for directus:"; cat "$WORK/directus-$round.out"; exit 2; } >&2
  awk -v k="$round" -v r="$reqs" -v d="$dur" -v f="$(field bench-failed "$WORK/directus-$round.out")" \
      -v a="$(field bench-p50-us "$WORK/directus-$round.out")" -v b="$(field bench-p99-us "$WORK/directus-$round.out")" 'BEGIN {
    printf "round %d directus        %8d requests %9.0f/s  median %7.2f ms  p99 %7.2f ms  %d failed\n", k, r, r * 1e6 / d, a / 1000, b / 1000, f }'
  echo "directus $round $(awk -v r="$reqs" -v d="$dur" 'BEGIN { print r * 1e6 / d }') $reqs $(field bench-failed "$WORK/directus-$round.out")" >>"$WORK/rates"

  S0=$(server_ticks)
  replay_run "$MEASURE_SECONDS" "$WORK/floor-$round.out"
  S1=$(server_ticks)
  reqs="$(field floor-requests "$WORK/floor-$round.out")"; dur="$(field floor-duration-us "$WORK/floor-$round.out")"
  [ -n "$reqs" ] || { echo "the replay did not finish:"; cat "$WORK/floor-$round.out"; exit 2; } >&2
  awk -v k="$round" -v r="$reqs" -v d="$dur" -v f="$(field floor-failed "$WORK/floor-$round.out")" \
      -v a="$(field floor-p50-us "$WORK/floor-$round.out")" -v b="$(field floor-p99-us "$WORK/floor-$round.out")" \
      -v c="$(per_request "$S0" "$S1" "$reqs")" 'BEGIN {
    printf "round %d floor           %8d requests %9.0f/s  median %7.2f ms  p99 %7.2f ms  %d failed  server CPU %.3f ms per request\n",
      k, r, r * 1e6 / d, a / 1000, b / 1000, f, c }'
  echo "floor $round $(awk -v r="$reqs" -v d="$dur" 'BEGIN { print r * 1e6 / d }') $reqs $(field floor-failed "$WORK/floor-$round.out")" >>"$WORK/rates"

  S0=$(server_ticks)
  prepared_run "$MEASURE_SECONDS" "$WORK/prepared-$round.out"
  S1=$(server_ticks)
  tps="$(sed -n 's/^tps = \([0-9.]*\) (without initial connection time)/\1/p' "$WORK/prepared-$round.out")"
  n="$(sed -n 's/^number of transactions actually processed: \([0-9]*\).*/\1/p' "$WORK/prepared-$round.out")"
  failed="$(sed -n 's/^number of failed transactions: \([0-9]*\).*/\1/p' "$WORK/prepared-$round.out")"
  [ -n "$tps" ] || { echo "pgbench did not finish:"; cat "$WORK/prepared-$round.out"; exit 2; } >&2
  lat="$(sed -n 's/^latency average = \([0-9.]*\) ms/\1/p' "$WORK/prepared-$round.out")"
  printf 'round %d prepared floor  %8d requests %9.0f/s  average %6.2f ms  %d failed  server CPU %.3f ms per request\n' \
    "$round" "$n" "$tps" "$lat" "${failed:-0}" "$(per_request "$S0" "$S1" "$n")"
  echo "prepared $round $tps $n ${failed:-0}" >>"$WORK/rates"
  LOAD1=$(loadavg)
  awk -v k="$round" -v l0="$LOAD0" -v l1="$LOAD1" '
    $2 == k { rate[$1] = $3 }
    END {
      printf "round %d ratios: wyvhost/directus %.2f, wyvhost/floor %.1f%%, wyvhost/prepared floor %.1f%%; load average %s at the start, %s at the end\n",
        k, (rate["directus"] > 0 ? rate["host"] / rate["directus"] : 0), (rate["floor"] > 0 ? rate["host"] * 100 / rate["floor"] : 0),
        (rate["prepared"] > 0 ? rate["host"] * 100 / rate["prepared"] : 0), l0, l1 }' "$WORK/rates"
done

median() { awk -v p="$1" '$1 == p {print $3}' "$WORK/rates" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
HOST_RATE=$(median host)
DIR_RATE=$(median directus)
FLOOR_RATE=$(median floor)
PREPARED_RATE=$(median prepared)
HOST_TOTAL=$(awk '$1 == "host" { n += $4 } END { print n + 0 }' "$WORK/rates")
FAILED=$(awk '{ n += $5 } END { print n + 0 }' "$WORK/rates")
RATIO="$(awk -v a="$HOST_RATE" -v b="$DIR_RATE" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
SHARE="$(awk -v a="$HOST_RATE" -v b="$FLOOR_RATE" 'BEGIN { printf "%.1f", (b > 0 ? a * 100 / b : 0) }')"
PREPARED_SHARE="$(awk -v a="$HOST_RATE" -v b="$PREPARED_RATE" 'BEGIN { printf "%.1f", (b > 0 ? a * 100 / b : 0) }')"
# The trend: the first fifth of the samples settles the allocator's pools;
# its last sample against the last one.
read -r RSS_START RSS_END RSS_MAX <<<"$(awk '{ v[NR] = $1; if ($1 > m) m = $1 }
  END { b = int((NR + 4) / 5); print v[b], v[NR], m }' "$RSS_LOG")"
GROWTH="$(awk -v a="$RSS_START" -v b="$RSS_END" 'BEGIN { printf "%.2f", (a > 0 ? (b - a) * 100 / a : 0) }')"
printf 'medians of %d rounds: wyvhost %.0f/s, directus %.0f/s, floor %.0f/s, prepared floor %.0f/s\n' \
  "$ROUNDS" "$HOST_RATE" "$DIR_RATE" "$FLOOR_RATE" "$PREPARED_RATE"
if [ "$SPLIT" = 1 ]; then
  printf 'ratio wyvhost/directus: %s (not judged with --split: the host waits on the database)\n' "$RATIO"
else
  printf 'ratio wyvhost/directus: %s (goal >= %s)\n' "$RATIO" "$MIN_RATIO"
fi
printf 'wyvhost/floor: %s%% (goal >= %s%%%s)\n' "$SHARE" "$MIN_FLOOR_SHARE" "$([ "$SPLIT" = 1 ] && echo ", the database on processors $DB_CPUS")"
printf 'wyvhost/prepared floor: %s%% (not judged: every statement prepared, the values written in, no reset)\n' "$PREPARED_SHARE"
printf 'wyvhost resident size: %s kB after the first fifth, %s kB at the end, %s kB at most: %s%% (goal <= %s%%)\n' \
  "$RSS_START" "$RSS_END" "$RSS_MAX" "$GROWTH" "$MAX_RSS_GROWTH"
printf 'load average at the end: %s\n' "$(loadavg)"
BEFORE_OK=1
if [ -n "$BEFORE" ]; then
  # Each round's ratio of the two builds' rates, and their median.
  awk '$1 == "host" { h[$2] = $3 } $1 == "before" { b[$2] = $3 }
    END { for (k in h) if (b[k] > 0) printf "%d %.3f\n", k, h[k] / b[k] }' "$WORK/rates" | sort -n >"$WORK/build-ratios"
  while read -r k r; do printf 'round %d this build/second build: %s\n' "$k" "$r"; done <"$WORK/build-ratios"
  BUILD_RATIO="$(awk '{ print $2 }' "$WORK/build-ratios" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
  printf 'median this build/second build: %s (goal >= %s)\n' "$BUILD_RATIO" "$MIN_BEFORE_RATIO"
  BEFORE_OK="$(awk -v r="$BUILD_RATIO" -v m="$MIN_BEFORE_RATIO" 'BEGIN { print (r >= m) ? 1 : 0 }')"
fi
awk -v r="$RATIO" -v m="$MIN_RATIO" -v sh="$SHARE" -v ms="$MIN_FLOOR_SHARE" -v f="$FAILED" \
    -v g="$GROWTH" -v mg="$MAX_RSS_GROWTH" -v n="$HOST_TOTAL" -v want="$REQUESTS" -v bo="$BEFORE_OK" \
  'BEGIN { exit !(r >= m && sh >= ms && f == 0 && g <= mg && n >= want && bo) }'
