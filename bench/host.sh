# Sourced by the bench scripts: starts wyvhost on a free loopback port.
#
#   start_wyvhost HOST_BIN LIB OUTFILE
#
# sets HOST_PID and HOST_PORT in the calling shell (its cleanup stops the
# host by HOST_PID); exits 2 when the host does not start.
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
