#!/usr/bin/env bash
# Sets up and runs the service on the sample application "wyvdemo":
# installs what is missing, builds, starts a private PostgreSQL with the
# sample loaded, and serves the library through wyvhost on 127.0.0.1:8080
# (WYV_DEMO_LISTEN overrides). Ctrl-C stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
LISTEN=${WYV_DEMO_LISTEN:-127.0.0.1:8080}

scripts/deps.sh

# Its own build folder, so the demo and scripts/test.sh (build/) can run at once.
BUILD=${WYV_BUILD_DIR:-$ROOT/build-demo}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target WyvIViewRest wyvhost wyvapikeys

RUN=$(mktemp -d /tmp/wyvdemo.XXXXXX)
chmod 755 "$RUN"
HOST_PID=""
cleanup() {
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null || true
  scripts/servers.sh stop "$RUN/servers"
  rm -rf "$RUN"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

scripts/servers.sh start "$RUN/servers"
# shellcheck disable=SC1091
source "$RUN/servers/env"

# The sample application in its own database, owned by its own user.
export PGPASSWORD=$WYV_PG_PASSWORD
psql_admin() { psql -h "$WYV_PG_HOST" -p "$WYV_PG_PORT" -U "$WYV_PG_USER" -v ON_ERROR_STOP=1 -q "$@"; }
psql_admin -d postgres -c "create role wyvdemo login password 'wyvdemo'" -c "create database wyvdemo owner wyvdemo"
# Every script of the dialect's folder, then the shared rows, each in name order.
SCRIPTS=()
for f in sample/pg/*.sql sample/common/*.sql; do SCRIPTS+=(-f "$f"); done
# Then statistics for the planner (see the README's deploy notes).
PGPASSWORD=wyvdemo psql -h "$WYV_PG_HOST" -p "$WYV_PG_PORT" -U wyvdemo -d wyvdemo -v ON_ERROR_STOP=1 -q \
  "${SCRIPTS[@]}" -c "set client_min_messages = error" -c analyze >/dev/null

# The library folder: the library, its web root and its configuration files.
APP=$RUN/app
mkdir -p "$APP"
cp -r "$BUILD"/wyviview/. "$APP"/
cp sample/vxprops.xml "$APP"/
# The demo's own published-API constant (sample/wyvservice.xml keeps it
# empty, which refuses every token).
DEMO_CONSTANT=${WYV_DEMO_APICONSTANT:-$(od -An -N12 -tu1 /dev/urandom | tr -dc 0-9 | cut -c1-12)}
sed "s|<publishedapiconstant></publishedapiconstant>|<publishedapiconstant>$DEMO_CONSTANT</publishedapiconstant>|" \
  sample/wyvservice.xml > "$APP/wyvservice.xml"
DEMO_SEED=demo-seed-$RANDOM
eval "$("$BUILD"/bin/wyvapikeys "$DEMO_CONSTANT" "$DEMO_SEED" demo | sed 's/^/DEMO_/')"
sed "s|<dbcon>127.0.0.1:5432</dbcon>|<dbcon>$WYV_PG_HOST:$WYV_PG_PORT</dbcon>|" sample/vxapps.xml > "$APP/vxapps.xml"

"$BUILD"/bin/wyvhost --lib "$APP/libWyvIViewRest.so" --listen "$LISTEN" &
HOST_PID=$!
URL=http://$LISTEN
for _ in $(seq 100); do
  curl -fs "$URL/datasnap/rest/TWyvIViewREST/EchoString/up" >/dev/null 2>&1 && break
  sleep 0.1
done

cat <<MSG

The service runs on $URL with the sample application "wyvdemo"
(PostgreSQL on port $WYV_PG_PORT; users and sessions in sample/README.md).
Try:

  curl $URL/datasnap/rest/TWyvIViewREST/ReverseString/abc

  curl -X POST -H 'Content-Type: application/json' \\
       -d '{"postavailable":{"vlxapp":"wyvdemo"}}' \\
       $URL/datasnap/rest/TWyvIViewREST/POSTAvailable

  # GetIView of the session SESS-DEMO-1: page 2 of the sample view iv_sales
  curl -X POST -H 'Content-Type: application/json' \\
       -d '{"getiview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"iv_sales","sqlpagination":"true","pageno":"2","pagesize":"10","params":{"pmin":"","pmax":""}}}' \\
       $URL/datasnap/rest/TWyvIViewREST/GetIView

  # GetReport as the published-API user "demo" (seed $DEMO_seed, its token
  # and the coded user key of "demo")
  curl -X POST -H 'Content-Type: application/json' \\
       -d '{"getreport":{"token":"$DEMO_token","seed":"$DEMO_seed","userauthkey":"$DEMO_userauthkey","project":"wyvdemo","name":"iv_sales","metadata":"true","sqlpagination":"true","pageno":"2","pagesize":"10","params":{"pmin":"","pmax":""}}}' \\
       $URL/datasnap/rest/TWyvIViewREST/GetReport

Press Ctrl-C to stop.
MSG
wait "$HOST_PID"
