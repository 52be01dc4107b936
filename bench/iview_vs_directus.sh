#!/usr/bin/env bash
# A paged GetIView through wyvhost against Directus serving the same page
# from the same PostgreSQL table, and against the floor of the request:
# the statements it must send, replayed by pgbench. Measured side by side
# in one run from the same 16 clients, host, Directus and floor in turns
# over 3 rounds, each turn long enough for the host to answer a third of
# the given number of requests at its warm-up rate; the medians decide.
#
# The table "bench_sales" holds 100,000 rows; each request asks for page 2
# of 50 rows with amount > 500, sorted by amount descending. 16 clients over
# keep-alive (wrk, one thread per connection, so that every connection keeps
# its own session); the host logs every call (API logging is always on).
#
# The floor: one request of the host is run through a second library folder
# whose database user ("wyvcapture", a member of the application's user)
# has every statement logged by the server; its statements (without the
# session pool's reset), with their values, become a pgbench script of four
# pipelines (\startpipeline/\endpipeline): the connect-time reads, the
# request row, the session check, language, existence and definition; the
# access statements; the page; the response and call-log rows. pgbench runs
# it prepared (-M prepared) from 16 clients; one script run counts as one
# request.
#
# For each peer and round the script prints answers per second, the median
# and the 99th-percentile latency; for the host also the database's
# transactions and its backends' CPU time per request, counted over the
# host's own connections only (application_name "wyv"; the transactions over
# the host's turn, in which no other client works); for the host and the
# floor alike the whole database server's CPU time per request (the floor
# replays every statement prepared, the page too, so the server plans none
# of them again; the host's page and count are planned on every request,
# its bound statements as the server chooses). The host's resident
# size is sampled every half second over its measured turns.
#
# Exits 1 unless the host answers at least 35 times Directus' rate and at
# least half the floor's rate (medians), and also when a request of either
# peer failed or answered another page, when the host answered fewer than
# the given requests over its turns, or when its resident size grows by
# more than 5% from the end of the first fifth of its samples to the last;
# exits 2 when something is missing or does not start.
#
#   bench/iview_vs_directus.sh [--before=BUILD] [build dir] [requests per peer]
#
# --before=BUILD also runs the host of a second build (another tree's build
# folder, say the one before a change) from a library folder of its own on
# the same database, in turns with the first over 5 rounds (which of the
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
BEFORE=""
ARGS=()
for a in "$@"; do
  case "$a" in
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
MAX_RSS_GROWTH=5
ROUNDS=3
MIN_BEFORE_RATIO=0.90
[ -n "$BEFORE" ] && ROUNDS=5
PGBENCH=/usr/lib/postgresql/15/bin/pgbench

HOST_BIN="$BUILD/bin/wyvhost"
LIB="$BUILD/wyviview/libWyvIViewRest.so"
for f in "$HOST_BIN" "$LIB" ${BEFORE:+"$BEFORE/bin/wyvhost" "$BEFORE/wyviview/libWyvIViewRest.so"}; do
  [ -e "$f" ] || { echo "missing $f: build the targets wyvhost and WyvIViewRest first" >&2; exit 2; }
done
for c in wrk node npm psql curl python3; do
  command -v "$c" >/dev/null || { echo "$c is missing: run scripts/deps.sh" >&2; exit 2; }
done
[ -x "$PGBENCH" ] || { echo "$PGBENCH is missing: run scripts/deps.sh" >&2; exit 2; }

WORK="$(mktemp -d /tmp/wyv-ivbench.XXXXXX)"
chmod 755 "$WORK"
HOST_PID=""
CAPTURE_PID=""
BEFORE_PID=""
DIRECTUS_PID=""
SAMPLER=""
cleanup() {
  [ -n "$SAMPLER" ] && kill "$SAMPLER" 2>/dev/null || true
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null || true
  [ -n "$CAPTURE_PID" ] && kill "$CAPTURE_PID" 2>/dev/null && wait "$CAPTURE_PID" 2>/dev/null || true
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
# The user whose statements the server logs, for the floor.
admin -d postgres -c "create role wyvcapture login password 'wyvdemo' in role wyvdemo" \
  -c "alter role wyvcapture set log_statement = 'all'"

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
# The same request through a library folder of its own whose user has its
# statements logged: the second one runs on a warm, pooled session with its
# statements prepared, as every measured request does.
CAPTURE_DIR="$WORK/capture"
mkdir -p "$CAPTURE_DIR"
cp -r "$BUILD"/wyviview/. "$CAPTURE_DIR"/
cp "$ROOT/sample/vxprops.xml" "$ROOT/sample/wyvservice.xml" "$CAPTURE_DIR"/
sed -e "s|<dbcon>127.0.0.1:5432</dbcon>|<dbcon>$WYV_PG_HOST:$WYV_PG_PORT</dbcon>|" \
  -e 's|<dbuser>wyvdemo\\wyvdemo</dbuser>|<dbuser>wyvcapture\\wyvdemo</dbuser>|' \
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
PG_LOG="$WORK/servers/pg.log"
curl -sf -H 'Content-Type: application/json' -d "$(iview_body 1)" "$CAPTURE_URL" >/dev/null
LOG_FROM=$(($(stat -c %s "$PG_LOG") + 1))
curl -sf -H 'Content-Type: application/json' -d "$(iview_body 1)" "$CAPTURE_URL" >/dev/null
# The call-log row is the request's last statement; the pool's reset follows.
for _ in $(seq 1 100); do
  tail -c +"$LOG_FROM" "$PG_LOG" | grep -q 'RESET ALL' && break
  sleep 0.05
done
kill "$CAPTURE_PID" 2>/dev/null && wait "$CAPTURE_PID" 2>/dev/null || true
CAPTURE_PID=""
tail -c +"$LOG_FROM" "$PG_LOG" >"$WORK/capture.log"
python3 - "$WORK/capture.log" "$WORK/floor.sql" "$WORK/floor.list" <<'PY' || exit 2
import re, sys
log, script, listing = sys.argv[1:4]
# Statements as the server logged them: "LOG:  statement: ..." or
# "LOG:  execute <name>: ...", continued on lines that start with a tab,
# with their values on a following "DETAIL:  parameters: ..." line.
stmts = []
for line in open(log, encoding="utf-8", errors="replace"):
    line = line.rstrip("\n")
    m = re.search(r"LOG:  (?:statement|execute [^:]+): (.*)$", line)
    if m:
        stmts.append([m.group(1), {}])
        continue
    m = re.search(r"DETAIL:  parameters: (.*)$", line)
    if m and stmts:
        for n, v in re.findall(r"\$(\d+) = (NULL|'(?:[^']|'')*')", m.group(1)):
            stmts[-1][1][int(n)] = v
        continue
    if line.startswith("\t") and stmts:
        stmts[-1][0] += "\n" + line[1:]
# The session pool's reset (its commands and the check of the session's
# prepared statements) is not the request's.
RESET = ("SET SESSION AUTHORIZATION DEFAULT", "RESET ", "CLOSE ALL", "UNLISTEN *",
         "SELECT pg_advisory_unlock_all()", "DISCARD ", "SELECT count(*), encode(sha256(")
stmts = [s for s in stmts if not s[0].startswith(RESET)]
if not any("bench_sales" in s[0] for s in stmts) or not any("vxmwslog" in s[0] for s in stmts):
    sys.exit("no request found in the statement log")

def colonfree(literal):
    # pgbench reads ":name" as a variable, also inside a literal.
    return re.sub(r":(?=[A-Za-z_])", "'||chr(58)||'", literal)

def text(sql, values, rid):
    out = re.sub(r"'(?:[^']|'')*'", lambda m: colonfree(m.group(0)), sql)
    def value(m):
        n = int(m.group(1))
        if rid and n == 1:
            return ":rid"
        return colonfree(values.get(n, "NULL"))
    return re.sub(r"\$(\d+)", value, out)

groups = {1: [], 2: [], 3: [], 4: []}
for sql, values in stmts:
    low = sql.lower()
    if "vxuseraccess" in low:
        g = 2
    elif re.match(r"\s*insert into (vxresponse|vxmwslog)", low):
        g = 4
    elif "bench_sales" in low:
        g = 3
    else:
        g = 1
    # The request id is the row's key: every run takes its own.
    rid = bool(re.match(r"\s*insert into (vxrequest|vxresponse)", low))
    groups[g].append(text(sql, values, rid))
with open(script, "w") as f:
    # Wide enough that no two requests of the run draw one id (a duplicate
    # key would abort the client).
    f.write("\\set rid random(1, 9000000000000000000)\n")
    for g in (1, 2, 3, 4):
        f.write("\\startpipeline\n")
        for t in groups[g]:
            f.write(" ".join(t.split("\n")) + ";\n")
        f.write("\\endpipeline\n")
with open(listing, "w") as f:
    for g in (1, 2, 3, 4):
        for sql, _ in [(x, None) for x in groups[g]]:
            f.write("%d: %s\n" % (g, " ".join(sql.split())[:160]))
print("floor: %d statements in 4 pipelines" % sum(len(v) for v in groups.values()))
PY
cat "$WORK/floor.list"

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
floor_run() {  # seconds output
  PGPASSWORD=wyvdemo "$PGBENCH" -h "$WYV_PG_HOST" -p "$WYV_PG_PORT" -U wyvdemo -n -M prepared \
    -c "$CLIENTS" -j "$CLIENTS" -T "$1" -f "$WORK/floor.sql" wyvdemo >"$2" 2>&1 \
    || { echo "pgbench failed:"; tail -20 "$2"; exit 2; } >&2
}
floor_run "$WARM_SECONDS" "$WORK/warm-floor.out"
# Each turn lasts long enough for a third of the host's requests at its
# warm-up rate.
MEASURE_SECONDS="$(awk -v n="$REQUESTS" -v r="$(field bench-requests "$WORK/warm-host.out")" -v w="$WARM_SECONDS" \
  -v k="$ROUNDS" -v max="$MAX_SECONDS" 'BEGIN { s = (r > 0 ? int(n * 1.2 * w / r / k) + 1 : max); if (s < 10) s = 10; if (s > max) s = max; print s }')"

RSS_LOG="$WORK/rss"
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$HOST_PID/status"; }
TICK=$(getconf CLK_TCK)
: >"$WORK/rates"
before_turn() {  # round
  run host "$BEFORE_URL" "$WORK/bench.lua" "$MEASURE_SECONDS" >"$WORK/before-$1.out"
  local reqs dur
  reqs="$(field bench-requests "$WORK/before-$1.out")"; dur="$(field bench-duration-us "$WORK/before-$1.out")"
  [ -n "$reqs" ] || { echo "wrk did not finish for the second build:"; cat "$WORK/before-$1.out"; exit 2; } >&2
  awk -v k="$1" -v r="$reqs" -v d="$dur" -v f="$(field bench-failed "$WORK/before-$1.out")" \
      -v a="$(field bench-p50-us "$WORK/before-$1.out")" -v b="$(field bench-p99-us "$WORK/before-$1.out")" 'BEGIN {
    printf "round %d before   %8d requests %9.0f/s  median %7.2f ms  p99 %7.2f ms  %d failed\n", k, r, r * 1e6 / d, a / 1000, b / 1000, f }'
  echo "before $1 $(awk -v r="$reqs" -v d="$dur" 'BEGIN { print r * 1e6 / d }') $reqs $(field bench-failed "$WORK/before-$1.out")" >>"$WORK/rates"
}
for round in $(seq 1 "$ROUNDS"); do
  # the second build first in the even rounds
  [ -n "$BEFORE" ] && [ $((round % 2)) -eq 0 ] && before_turn "$round"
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
    printf "round %d wyvhost  %8d requests %9.0f/s  median %7.2f ms  p99 %7.2f ms  %d failed  %.1f transactions, backend CPU %.3f ms, server CPU %.3f ms per request\n",
      k, r, r * 1e6 / d, a / 1000, b / 1000, f, (x1 - x0) / r, (c1 - c0) * 1000 / t / r, (s1 - s0) * 1000 / t / r }'
  echo "host $round $(awk -v r="$reqs" -v d="$dur" 'BEGIN { print r * 1e6 / d }') $reqs $(field bench-failed "$WORK/host-$round.out")" >>"$WORK/rates"
  [ -n "$BEFORE" ] && [ $((round % 2)) -eq 1 ] && before_turn "$round"

  run directus "$DIRECTUS_BASE$DIRECTUS_PATH" "$WORK/bench-directus.lua" "$MEASURE_SECONDS" >"$WORK/directus-$round.out"
  reqs="$(field bench-requests "$WORK/directus-$round.out")"; dur="$(field bench-duration-us "$WORK/directus-$round.out")"
  [ -n "$reqs" ] || { echo "wrk did not finish for directus:"; cat "$WORK/directus-$round.out"; exit 2; } >&2
  awk -v k="$round" -v r="$reqs" -v d="$dur" -v f="$(field bench-failed "$WORK/directus-$round.out")" \
      -v a="$(field bench-p50-us "$WORK/directus-$round.out")" -v b="$(field bench-p99-us "$WORK/directus-$round.out")" 'BEGIN {
    printf "round %d directus %8d requests %9.0f/s  median %7.2f ms  p99 %7.2f ms  %d failed\n", k, r, r * 1e6 / d, a / 1000, b / 1000, f }'
  echo "directus $round $(awk -v r="$reqs" -v d="$dur" 'BEGIN { print r * 1e6 / d }') $reqs $(field bench-failed "$WORK/directus-$round.out")" >>"$WORK/rates"

  S0=$(server_ticks)
  floor_run "$MEASURE_SECONDS" "$WORK/floor-$round.out"
  S1=$(server_ticks)
  tps="$(sed -n 's/^tps = \([0-9.]*\) (without initial connection time)/\1/p' "$WORK/floor-$round.out")"
  n="$(sed -n 's/^number of transactions actually processed: \([0-9]*\).*/\1/p' "$WORK/floor-$round.out")"
  failed="$(sed -n 's/^number of failed transactions: \([0-9]*\).*/\1/p' "$WORK/floor-$round.out")"
  [ -n "$tps" ] || { echo "pgbench did not finish:"; cat "$WORK/floor-$round.out"; exit 2; } >&2
  lat="$(sed -n 's/^latency average = \([0-9.]*\) ms/\1/p' "$WORK/floor-$round.out")"
  printf 'round %d floor    %8d requests %9.0f/s  average %6.2f ms  %d failed  server CPU %.3f ms per request\n' \
    "$round" "$n" "$tps" "$lat" "${failed:-0}" "$(awk -v a="$S0" -v b="$S1" -v t="$TICK" -v n="$n" 'BEGIN { print (n > 0 ? (b - a) * 1000 / t / n : 0) }')"
  echo "floor $round $tps $n ${failed:-0}" >>"$WORK/rates"
done

median() { awk -v p="$1" '$1 == p {print $3}' "$WORK/rates" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
HOST_RATE=$(median host)
DIR_RATE=$(median directus)
FLOOR_RATE=$(median floor)
HOST_TOTAL=$(awk '$1 == "host" { n += $4 } END { print n + 0 }' "$WORK/rates")
FAILED=$(awk '$1 != "floor" { n += $5 } END { print n + 0 }' "$WORK/rates")
FLOOR_FAILED=$(awk '$1 == "floor" { n += $5 } END { print n + 0 }' "$WORK/rates")
RATIO="$(awk -v a="$HOST_RATE" -v b="$DIR_RATE" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
SHARE="$(awk -v a="$HOST_RATE" -v b="$FLOOR_RATE" 'BEGIN { printf "%.1f", (b > 0 ? a * 100 / b : 0) }')"
# The trend: the first fifth of the samples settles the allocator's pools;
# its last sample against the last one.
read -r RSS_START RSS_END RSS_MAX <<<"$(awk '{ v[NR] = $1; if ($1 > m) m = $1 }
  END { b = int((NR + 4) / 5); print v[b], v[NR], m }' "$RSS_LOG")"
GROWTH="$(awk -v a="$RSS_START" -v b="$RSS_END" 'BEGIN { printf "%.2f", (a > 0 ? (b - a) * 100 / a : 0) }')"
printf 'medians of %d rounds: wyvhost %.0f/s, directus %.0f/s, floor %.0f/s\n' "$ROUNDS" "$HOST_RATE" "$DIR_RATE" "$FLOOR_RATE"
printf 'ratio wyvhost/directus: %s (goal >= %s)\n' "$RATIO" "$MIN_RATIO"
printf 'wyvhost/floor: %s%% (goal >= %s%%)\n' "$SHARE" "$MIN_FLOOR_SHARE"
printf 'wyvhost resident size: %s kB after the first fifth, %s kB at the end, %s kB at most: %s%% (goal <= %s%%)\n' \
  "$RSS_START" "$RSS_END" "$RSS_MAX" "$GROWTH" "$MAX_RSS_GROWTH"
printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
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
awk -v r="$RATIO" -v m="$MIN_RATIO" -v sh="$SHARE" -v ms="$MIN_FLOOR_SHARE" -v f="$FAILED" -v ff="$FLOOR_FAILED" \
    -v g="$GROWTH" -v mg="$MAX_RSS_GROWTH" -v n="$HOST_TOTAL" -v want="$REQUESTS" \
  -v bo="$BEFORE_OK" 'BEGIN { exit !(r >= m && sh >= ms && f == 0 && ff == 0 && g <= mg && n >= want && bo) }'
