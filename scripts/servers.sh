#!/usr/bin/env bash
# Private test servers on free loopback ports, in one temporary folder:
#   scripts/servers.sh start DIR   starts PostgreSQL, MariaDB and Redis and
#                                  writes DIR/env (export lines for the tests)
#   scripts/servers.sh stop DIR    stops them and removes DIR
# Never touches the system's own services or fixed ports.
set -euo pipefail

PGBIN=/usr/lib/postgresql/15/bin
RUNAS_USER=wyvtest

# Prints N free loopback ports, all different: every socket stays bound
# until all N are known, so none can be handed out twice.
free_ports() {
  python3 - "$1" <<'PY'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
for s in socks:
    s.close()
PY
}

# Another program may take a port between our pick and the server's bind:
# such a start is retried on a new port.
MAX_TRIES=5
port_taken() {  # port_taken LOGFILE
  grep -qi "address already in use" "$1" 2>/dev/null
}

# Servers refuse (PostgreSQL) or should not run as root: use an unprivileged user.
as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$RUNAS_USER" -- "$@"
  else
    "$@"
  fi
}

# my_init DIR TMPDIR: a new MariaDB data folder DIR/my, using TMPDIR only.
my_init() {
  local dir=$1 tmp=$2
  mkdir -p "$dir/my" "$tmp"
  [ "$(id -u)" -eq 0 ] && chown "$RUNAS_USER" "$dir/my" "$tmp"
  as_user mariadb-install-db --no-defaults --datadir="$dir/my" --tmpdir="$tmp" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/my-init.log" 2>&1
}

start() {
  local dir=$1
  mkdir -p "$dir"
  # The servers' user must be able to reach the folder.
  [ "$(id -u)" -eq 0 ] && chmod o+x "$(dirname "$dir")" 2>/dev/null || true
  if [ "$(id -u)" -eq 0 ]; then
    id "$RUNAS_USER" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$RUNAS_USER"
    chown "$RUNAS_USER" "$dir"
  fi
  chmod 755 "$dir"

  local pw=wyvtest_pw
  local pgport myport rport try
  read -r pgport myport rport < <(free_ports 3)

  # PostgreSQL 15
  echo "$pw" > "$dir/pgpass.in"
  [ "$(id -u)" -eq 0 ] && chown "$RUNAS_USER" "$dir/pgpass.in"
  as_user "$PGBIN/initdb" -D "$dir/pg" -U wyv --pwfile="$dir/pgpass.in" -A scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/pg-init.log" 2>&1 \
    || { cat "$dir/pg-init.log" >&2; exit 1; }
  for try in $(seq "$MAX_TRIES"); do
    rm -f "$dir/pg.log"
    as_user "$PGBIN/pg_ctl" -D "$dir/pg" -l "$dir/pg.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $pgport -k $dir -c fsync=off -c full_page_writes=off -c max_connections=300" \
      start >/dev/null 2>&1 && break
    if [ "$try" -lt "$MAX_TRIES" ] && port_taken "$dir/pg.log"; then
      pgport=$(free_ports 1)
      continue
    fi
    cat "$dir/pg.log" >&2; exit 1
  done
  PGPASSWORD=$pw psql -h 127.0.0.1 -p "$pgport" -U wyv -d postgres -qc "create database wyvtest" >/dev/null

  # MariaDB 10.11, default lower_case_table_names=0. Its temporary folder is
  # its own: a starting server removes the "#sql" files it finds there, and
  # in the system's shared one those may be another server's.
  local mytmp="$dir/mytmp"
  if ! my_init "$dir" "$mytmp"; then
    # One more time in a fresh folder before giving up with the log.
    echo "mariadb-install-db failed once; retrying in a fresh folder:" >&2
    tail -n 5 "$dir/my-init.log" >&2 || true
    rm -rf "$dir/my" "$mytmp"
    my_init "$dir" "$mytmp" || { cat "$dir/my-init.log" >&2; exit 1; }
  fi
  local up="" myfresh=""
  for try in $(seq "$MAX_TRIES"); do
    rm -f "$dir/my.log"
    as_user bash -c "nohup mariadbd --no-defaults --datadir='$dir/my' --socket='$dir/my.sock' \
      --port=$myport --bind-address=127.0.0.1 --lower_case_table_names=0 --skip-name-resolve \
      --pid-file='$dir/my.pid' --log-error='$dir/my.log' --tmpdir='$mytmp' --innodb-flush-log-at-trx-commit=0 \
      --max-connections=300 >/dev/null 2>&1 &"
    for _ in $(seq 600); do
      if mariadb --no-defaults -S "$dir/my.sock" -uroot -e "select 1" >/dev/null 2>&1; then up=yes; break; fi
      port_taken "$dir/my.log" && break
      sleep 0.1
    done
    [ -n "$up" ] && break
    if [ "$try" -lt "$MAX_TRIES" ] && port_taken "$dir/my.log"; then
      # The failed server exits by itself; its pid file must not outlive it.
      for _ in $(seq 100); do [ -f "$dir/my.pid" ] || break; sleep 0.1; done
      myport=$(free_ports 1)
      continue
    fi
    if [ -z "$myfresh" ] && [ "$try" -lt "$MAX_TRIES" ]; then
      # A server that did not come up for another reason gets one fresh
      # data folder before the script gives up with its log.
      myfresh=yes
      echo "mariadbd did not start; retrying in a fresh folder:" >&2
      tail -n 5 "$dir/my.log" >&2 || true
      if [ -f "$dir/my.pid" ]; then kill -9 "$(cat "$dir/my.pid")" 2>/dev/null || true; fi
      pkill -9 -f -- "--datadir=$dir/my " 2>/dev/null || true
      rm -rf "$dir/my" "$mytmp" "$dir/my.pid" "$dir/my.sock"
      my_init "$dir" "$mytmp" || { cat "$dir/my-init.log" >&2; exit 1; }
      continue
    fi
    cat "$dir/my.log" >&2; exit 1
  done
  mariadb --no-defaults -S "$dir/my.sock" -uroot -e "
    create database wyvtest character set utf8mb4;
    create user 'wyv'@'127.0.0.1' identified by '$pw';
    grant all on *.* to 'wyv'@'127.0.0.1' with grant option;
    flush privileges;"

  # Redis 7 with a password
  for try in $(seq "$MAX_TRIES"); do
    rm -f "$dir/redis.log"
    as_user redis-server --port "$rport" --bind 127.0.0.1 --requirepass "$pw" --daemonize yes \
      --dir "$dir" --pidfile "$dir/redis.pid" --logfile "$dir/redis.log" --save "" --appendonly no
    up=""
    for _ in $(seq 300); do
      # A bounded ping: whatever else holds the port may never answer.
      if timeout 5 redis-cli -h 127.0.0.1 -p "$rport" -a "$pw" --no-auth-warning ping 2>/dev/null | grep -q PONG; then
        up=yes; break
      fi
      port_taken "$dir/redis.log" && break
      sleep 0.1
    done
    [ -n "$up" ] && break
    if [ "$try" -lt "$MAX_TRIES" ] && port_taken "$dir/redis.log"; then
      rport=$(free_ports 1)
      continue
    fi
    cat "$dir/redis.log" >&2; exit 1
  done

  cat > "$dir/env" <<ENV
export WYV_PG_HOST=127.0.0.1 WYV_PG_PORT=$pgport WYV_PG_USER=wyv WYV_PG_PASSWORD=$pw WYV_PG_DB=wyvtest
export WYV_MY_HOST=127.0.0.1 WYV_MY_PORT=$myport WYV_MY_USER=wyv WYV_MY_PASSWORD=$pw WYV_MY_DB=wyvtest
export WYV_REDIS_HOST=127.0.0.1 WYV_REDIS_PORT=$rport WYV_REDIS_PASSWORD=$pw
export WYV_SERVERS_DIR=$dir
ENV
  echo "servers up: postgresql $pgport, mariadb $myport, redis $rport"
}

stop() {
  local dir=$1
  [ -d "$dir" ] || return 0
  if [ -f "$dir/redis.pid" ]; then kill "$(cat "$dir/redis.pid")" 2>/dev/null || true; fi
  if [ -f "$dir/my.pid" ]; then kill "$(cat "$dir/my.pid")" 2>/dev/null || true; fi
  if [ -d "$dir/pg" ]; then as_user "$PGBIN/pg_ctl" -D "$dir/pg" -m immediate -w stop >/dev/null 2>&1 || true; fi
  # Give MariaDB a moment to go, then make sure nothing of ours is left.
  for _ in $(seq 50); do
    [ -f "$dir/my.pid" ] && kill -0 "$(cat "$dir/my.pid" 2>/dev/null)" 2>/dev/null || break
    sleep 0.1
  done
  if [ -f "$dir/my.pid" ]; then kill -9 "$(cat "$dir/my.pid")" 2>/dev/null || true; fi
  rm -rf "$dir"
}

case "${1:-}" in
  start) start "${2:?folder}" ;;
  stop) stop "${2:?folder}" ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
