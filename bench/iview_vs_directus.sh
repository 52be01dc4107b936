#!/usr/bin/env bash
# A paged GetIView through wyvhost against Directus serving the same page
# from the same PostgreSQL table, measured side by side in one run with the
# same client (wrk, one thread per connection so that every connection keeps
# its own session) for the same time: long enough for the host to answer
# the given number of requests at its warm-up rate.
#
# The table "bench_sales" holds 100,000 rows; each request asks for page 2
# of 50 rows with amount > 500, sorted by amount descending. 16 clients over
# keep-alive; the host logs every call (API logging is always on). For each
# peer the script prints answers per second, the median and the
# 99th-percentile latency and the database's own time per request (the
# database's time executing statements over the measured requests, from
# pg_stat_database, with its transactions per request). The host's resident
# size is sampled every half second over its measured run.
#
# Exits 1 when the host answers at less than 3 times Directus' rate, when a
# request of either peer failed or answered another page, when the host
# answered fewer than the given requests, or when its resident size grows
# by more than 5% from the end of the run's first fifth to its end;
# exits 2 when something is missing or does not start.
#
#   bench/iview_vs_directus.sh [build dir] [requests per peer]
#
# Directus is installed only here, from the npm registry, into a cache
# folder outside the repository (WYV_DIRECTUS_CACHE, default
# /var/cache/wyv/directus), on the PostgreSQL that scripts/servers.sh starts.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/host.sh
source "$ROOT/bench/host.sh"
BUILD="${1:-$ROOT/build}"
REQUESTS="${2:-10000}"
CLIENTS=16
WARM_SECONDS=5
MAX_SECONDS=240
# The last Directus release that runs on Node.js 20.
DIRECTUS_VERSION=11.3.5
DIRECTUS_CACHE="${WYV_DIRECTUS_CACHE:-/var/cache/wyv/directus}"
MIN_RATIO=3
MAX_RSS_GROWTH=5

HOST_BIN="$BUILD/bin/wyvhost"
LIB="$BUILD/wyviview/libWyvIViewRest.so"
for f in "$HOST_BIN" "$LIB"; do
  [ -e "$f" ] || { echo "missing $f: build the targets wyvhost and WyvIViewRest first" >&2; exit 2; }
done
for c in wrk node npm psql curl python3; do
  command -v "$c" >/dev/null || { echo "$c is missing: run scripts/deps.sh" >&2; exit 2; }
done

WORK="$(mktemp -d /tmp/wyv-ivbench.XXXXXX)"
chmod 755 "$WORK"
HOST_PID=""
DIRECTUS_PID=""
SAMPLER=""
cleanup() {
  [ -n "$SAMPLER" ] && kill "$SAMPLER" 2>/dev/null || true
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null || true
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
start_sample_pg "$ROOT" "$WORK"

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
analyze bench_sales;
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

# The database's time executing statements, and its transactions, so far.
db_stats() {
  admin -d postgres -c "select active_time, xact_commit + xact_rollback from pg_stat_database where datname = 'wyvdemo'"
}
# Statistics of the host's statements reach pg_stat_database as each of its
# connections ends: wait (bounded) until the last one is gone.
wait_host_connections() {
  for _ in $(seq 1 200); do
    [ "$(admin -d postgres -c "select count(*) from pg_stat_activity where datname = 'wyvdemo' and client_port is not null")" -le "$DIRECTUS_CONNS" ] && return
    sleep 0.05
  done
}

HOST_BASE_URL="http://127.0.0.1:$HOST_PORT/datasnap/rest/TWyvIViewREST/GetIView"
run host "$HOST_BASE_URL" "$WORK/bench.lua" "$WARM_SECONDS" >"$WORK/warm-host.out"
run directus "$DIRECTUS_BASE$DIRECTUS_PATH" "$WORK/bench-directus.lua" "$WARM_SECONDS" >"$WORK/warm-directus.out"
# Both measured runs last long enough for the host's requests at its warm-up rate.
MEASURE_SECONDS="$(awk -v n="$REQUESTS" -v r="$(field bench-requests "$WORK/warm-host.out")" -v w="$WARM_SECONDS" \
  -v max="$MAX_SECONDS" 'BEGIN { s = (r > 0 ? int(n * 1.2 * w / r) + 1 : max); if (s < 10) s = 10; if (s > max) s = max; print s }')"
# Directus keeps its pool open: its connections are the ones left now; one
# more request after a second flushes what its warm-up left pending.
sleep 1.2
curl -sf -H "Authorization: Bearer $(head -1 "$WORK/tokens")" "$DIRECTUS_BASE$DIRECTUS_PATH" >/dev/null
DIRECTUS_CONNS="$(admin -d postgres -c "select count(*) from pg_stat_activity where datname = 'wyvdemo' and client_port is not null")"

# The host, its resident size sampled every half second.
RSS_LOG="$WORK/rss"
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$HOST_PID/status"; }
wait_host_connections
read -r HOST_T0 HOST_X0 <<<"$(db_stats | tr '|' ' ')"
( while kill -0 "$HOST_PID" 2>/dev/null; do rss >>"$RSS_LOG" || true; sleep 0.5; done ) &
SAMPLER=$!
run host "$HOST_BASE_URL" "$WORK/bench.lua" "$MEASURE_SECONDS" >"$WORK/host.out2"
kill "$SAMPLER" 2>/dev/null || true
wait "$SAMPLER" 2>/dev/null || true
SAMPLER=""
# The trend: the first fifth of the run settles the allocator's pools; its
# last sample against the run's last one.
read -r RSS_START RSS_END RSS_MAX <<<"$(awk '{ v[NR] = $1; if ($1 > m) m = $1 }
  END { b = int((NR + 4) / 5); print v[b], v[NR], m }' "$RSS_LOG")"
wait_host_connections
read -r HOST_T1 HOST_X1 <<<"$(db_stats | tr '|' ' ')"

# Directus; its pool's statistics are complete once it has stopped.
run directus "$DIRECTUS_BASE$DIRECTUS_PATH" "$WORK/bench-directus.lua" "$MEASURE_SECONDS" >"$WORK/directus.out2"
kill "$DIRECTUS_PID" 2>/dev/null && wait "$DIRECTUS_PID" 2>/dev/null || true
DIRECTUS_PID=""
for _ in $(seq 1 200); do
  [ "$(admin -d postgres -c "select count(*) from pg_stat_activity where datname = 'wyvdemo' and client_port is not null")" -eq 0 ] && break
  sleep 0.05
done
read -r DIR_T1 DIR_X1 <<<"$(db_stats | tr '|' ' ')"

report() {  # name output t0 t1 x0 x1
  local reqs dur failed p50 p99
  reqs="$(field bench-requests "$2")"; dur="$(field bench-duration-us "$2")"
  failed="$(field bench-failed "$2")"; p50="$(field bench-p50-us "$2")"; p99="$(field bench-p99-us "$2")"
  [ -n "$reqs" ] || { echo "wrk did not finish for $1:"; cat "$2"; exit 2; } >&2
  awk -v n="$1" -v r="$reqs" -v d="$dur" -v f="$failed" -v a="$p50" -v b="$p99" \
      -v t0="$3" -v t1="$4" -v x0="$5" -v x1="$6" 'BEGIN {
    printf "%-9s %8d requests %9.0f/s  median %7.2f ms  p99 %7.2f ms  %d failed  db %6.3f ms/request (%.1f transactions)\n",
      n, r, r * 1e6 / d, a / 1000, b / 1000, f, (t1 - t0) / r, (x1 - x0) / r }'
  echo "$reqs $dur $failed"
}
HOST_LINE="$(report wyvhost "$WORK/host.out2" "$HOST_T0" "$HOST_T1" "$HOST_X0" "$HOST_X1")"
DIR_LINE="$(report directus "$WORK/directus.out2" "$HOST_T1" "$DIR_T1" "$HOST_X1" "$DIR_X1")"
head -1 <<<"$HOST_LINE"
head -1 <<<"$DIR_LINE"
read -r HR HD HF <<<"$(tail -1 <<<"$HOST_LINE")"
read -r DR DD DF <<<"$(tail -1 <<<"$DIR_LINE")"
RATIO="$(awk -v a="$HR" -v b="$HD" -v c="$DR" -v d="$DD" 'BEGIN { printf "%.2f", (c > 0 ? (a / b) / (c / d) : 0) }')"
GROWTH="$(awk -v a="$RSS_START" -v b="$RSS_END" 'BEGIN { printf "%.2f", (a > 0 ? (b - a) * 100 / a : 0) }')"
printf 'ratio wyvhost/directus: %s (goal >= %s)\n' "$RATIO" "$MIN_RATIO"
printf 'wyvhost resident size: %s kB after the first fifth, %s kB at the end, %s kB at most: %s%% (goal <= %s%%)\n' \
  "$RSS_START" "$RSS_END" "$RSS_MAX" "$GROWTH" "$MAX_RSS_GROWTH"
awk -v r="$RATIO" -v m="$MIN_RATIO" -v hf="$HF" -v df="$DF" -v g="$GROWTH" -v mg="$MAX_RSS_GROWTH" \
    -v n="$HR" -v want="$REQUESTS" \
  'BEGIN { exit !(r >= m && hf == 0 && df == 0 && g <= mg && n >= want) }'
