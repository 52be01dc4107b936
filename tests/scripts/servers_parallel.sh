#!/usr/bin/env bash
# Starts eight sets of private servers at once, each in its own folder, checks
# that every server of every set answers, and stops them all again. Fails when
# one set does not come up, a server does not answer, or a stop leaves its
# folder or a process behind.
#   tests/scripts/servers_parallel.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/../.."
COUNT=${1:-8}
BASE=$(mktemp -d /tmp/wyvservers-par.XXXXXX)
[ "$(id -u)" -eq 0 ] && chmod o+x "$BASE"
cleanup() {
  for i in $(seq "$COUNT"); do scripts/servers.sh stop "$BASE/s$i" >/dev/null 2>&1 || true; done
  rm -rf "$BASE"
}
trap cleanup EXIT

pids=()
for i in $(seq "$COUNT"); do
  scripts/servers.sh start "$BASE/s$i" >"$BASE/start$i.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in $(seq "$COUNT"); do
  if ! wait "${pids[$((i - 1))]}"; then
    echo "set $i did not come up:" >&2; cat "$BASE/start$i.log" >&2; failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

for i in $(seq "$COUNT"); do
  (
    # shellcheck disable=SC1090
    source "$BASE/s$i/env"
    PGPASSWORD=$WYV_PG_PASSWORD psql -h "$WYV_PG_HOST" -p "$WYV_PG_PORT" -U "$WYV_PG_USER" -d "$WYV_PG_DB" \
      -Atqc "select 1" | grep -qx 1 || { echo "set $i: postgresql does not answer" >&2; exit 1; }
    mariadb --no-defaults -h "$WYV_MY_HOST" -P "$WYV_MY_PORT" -u "$WYV_MY_USER" -p"$WYV_MY_PASSWORD" "$WYV_MY_DB" \
      -Nse "create temporary table t (a int); insert into t values (1); select a from t" | grep -qx 1 \
      || { echo "set $i: mariadb does not answer" >&2; exit 1; }
    redis-cli -h "$WYV_REDIS_HOST" -p "$WYV_REDIS_PORT" -a "$WYV_REDIS_PASSWORD" --no-auth-warning ping | grep -q PONG \
      || { echo "set $i: redis does not answer" >&2; exit 1; }
  ) || failed=1
done
[ "$failed" -eq 0 ] || exit 1

for i in $(seq "$COUNT"); do
  scripts/servers.sh stop "$BASE/s$i"
  if [ -e "$BASE/s$i" ]; then echo "set $i: its folder outlived the stop" >&2; failed=1; fi
done
# Give the servers a moment to exit after their stop.
for _ in $(seq 100); do
  pgrep -f -- "$BASE/" >/dev/null || break
  sleep 0.1
done
if pgrep -af -- "$BASE/" >&2; then echo "processes outlived the stop" >&2; failed=1; fi
[ "$failed" -eq 0 ] || exit 1
echo "$COUNT server sets came up and stopped cleanly"
