# Sourced by the bench scripts: starts wyvhost on a free loopback port.
#
#   start_wyvhost HOST_BIN LIB OUTFILE
#
# sets HOST_PID and HOST_PORT in the calling shell (its cleanup stops the
# host by HOST_PID); exits 2 when the host does not start.
#
#   start_sample_pg ROOT WORK
#
# starts the private servers of scripts/servers.sh in WORK/servers, defines
# admin and app (psql as the server's own user, and as the sample's owner
# "wyvdemo" on its database "wyvdemo") and loads the sample into it.
#
#   make_app_dir ROOT BUILD APP_DIR
#
# fills APP_DIR as a library folder: the built library and web root, the
# sample's settings, and its vxapps.xml pointed at the private PostgreSQL.
start_wyvhost() {
  "$1" --lib "$2" --listen 127.0.0.1:0 >"$3" 2>&1 &
  HOST_PID=$!
  for _ in $(seq 1 100); do
    grep -q "listening on" "$3" 2>/dev/null && break
    sleep 0.05
  done
  HOST_PORT="$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$3")"
  [ -n "$HOST_PORT" ] || { echo "wyvhost did not start:"; cat "$3"; exit 2; } >&2
}

start_sample_pg() {
  "$1/scripts/servers.sh" start "$2/servers" >/dev/null
  # shellcheck disable=SC1091
  source "$2/servers/env"
  admin() { PGPASSWORD=$WYV_PG_PASSWORD psql -h "$WYV_PG_HOST" -p "$WYV_PG_PORT" -U "$WYV_PG_USER" -v ON_ERROR_STOP=1 -qAt "$@"; }
  app() { PGPASSWORD=wyvdemo psql -h "$WYV_PG_HOST" -p "$WYV_PG_PORT" -U wyvdemo -d wyvdemo -v ON_ERROR_STOP=1 -qAt "$@"; }
  admin -d postgres -c "create role wyvdemo login password 'wyvdemo'" -c "create database wyvdemo owner wyvdemo"
  local scripts=() f
  for f in "$1"/sample/pg/*.sql "$1"/sample/common/*.sql; do scripts+=(-f "$f"); done
  app "${scripts[@]}" >/dev/null
}

make_app_dir() {
  mkdir -p "$3"
  cp -r "$2"/wyviview/. "$3"/
  cp "$1/sample/vxprops.xml" "$1/sample/wyvservice.xml" "$3"/
  sed "s|<dbcon>127.0.0.1:5432</dbcon>|<dbcon>$WYV_PG_HOST:$WYV_PG_PORT</dbcon>|" "$1/sample/vxapps.xml" >"$3/vxapps.xml"
}
