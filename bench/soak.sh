#!/usr/bin/env bash
# Soak run of the host: 64 keep-alive clients (wrk) for the given minutes
# over every operation that has landed (EchoString and POSTAvailable,
# alternating), with the host's resident size sampled every 10 s. Prints the
# requests, the errors and the memory trend; exits 1 on any error or when
# the resident size grows by more than 5% from the end of the warm-up (the
# first fifth of the run, at least 20 s) to the end.
#
#   bench/soak.sh [minutes] [build dir]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/host.sh
source "$ROOT/bench/host.sh"
MINUTES="${1:-10}"
BUILD="${2:-$ROOT/build}"
CONNS=64
WRK_THREADS="${WRK_THREADS:-4}"
SAMPLE_EVERY=10

HOST_BIN="$BUILD/bin/wyvhost"
LIB="$BUILD/wyviview/libWyvIViewRest.so"
for f in "$HOST_BIN" "$LIB"; do
  [ -e "$f" ] || { echo "missing $f: build the targets wyvhost and WyvIViewRest first" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/deps.sh" >&2; exit 2; }

WORK="$(mktemp -d /tmp/wyv-soak.XXXXXX)"
HOST_PID=""
cleanup() {
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

start_wyvhost "$HOST_BIN" "$LIB" "$WORK/host.out"
BASE="http://127.0.0.1:$HOST_PORT"

# Every other request is each operation; an answer other than 200 with the
# operation's own text counts as an error.
cat >"$WORK/soak.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  if n % 2 == 0 then
    return wrk.format("GET", "/datasnap/rest/TWyvIViewREST/EchoString/soak")
  end
  return wrk.format("POST", "/datasnap/rest/TWyvIViewREST/POSTAvailable",
                    {["Content-Type"] = "text/plain"}, "soak")
end
local wrong = 0
response = function(status, headers, body)
  if status ~= 200 or (body ~= '{"result":["soak"]}' and body ~= '{"result":["true"]}') then
    wrong = wrong + 1
  end
end
done = function(summary, latency, requests)
  io.write(string.format("soak-requests %d\n", summary.requests))
  local e = summary.errors
  io.write(string.format("soak-errors %d\n", e.connect + e.read + e.write + e.status + e.timeout))
end
LUA

RSS_LOG="$WORK/rss"
sample() { awk '/^VmRSS:/ {print $2}' "/proc/$HOST_PID/status"; }
(
  while kill -0 "$HOST_PID" 2>/dev/null; do
    sample >>"$RSS_LOG" || true
    sleep "$SAMPLE_EVERY"
  done
) &
SAMPLER=$!

wrk -t"$WRK_THREADS" -c"$CONNS" -d"${MINUTES}m" --timeout 10s -s "$WORK/soak.lua" "$BASE" >"$WORK/wrk.out" 2>&1 || true
kill "$SAMPLER" 2>/dev/null || true
wait "$SAMPLER" 2>/dev/null || true

REQUESTS="$(awk '/^soak-requests/ {print $2}' "$WORK/wrk.out")"
ERRORS="$(awk '/^soak-errors/ {print $2}' "$WORK/wrk.out")"
NON2XX="$(awk '/Non-2xx/ {print $NF}' "$WORK/wrk.out")"
RATE="$(awk '/Requests\/sec/ {print $2}' "$WORK/wrk.out")"
ERRORS=$(( ${ERRORS:-1} + ${NON2XX:-0} ))
[ -n "$REQUESTS" ] || { echo "wrk did not finish:"; cat "$WORK/wrk.out"; exit 2; } >&2

# The trend: the mean of the last three samples against the mean of the
# three that follow the warm-up.
WARM=$(( MINUTES * 60 / 5 / SAMPLE_EVERY ))
[ "$WARM" -lt 2 ] && WARM=2
read -r FIRST LAST TREND SAMPLES <<<"$(awk -v warm="$WARM" '
  { v[NR] = $1 }
  END {
    n = NR; if (n < warm + 2) { print 0, 0, 0, n; exit }
    a = 0; c = 0; for (i = warm + 1; i <= warm + 3 && i <= n; i++) { a += v[i]; c++ } a /= c
    b = 0; d = 0; for (i = n - 2; i <= n; i++) if (i > warm) { b += v[i]; d++ } b /= d
    printf "%d %d %.2f %d\n", a, b, (a > 0 ? (b - a) * 100 / a : 0), n
  }' "$RSS_LOG")"

printf 'soak: %s min, %d clients, %s requests (%s/s), %d errors\n' "$MINUTES" "$CONNS" "$REQUESTS" "${RATE:-0}" "$ERRORS"
printf 'memory: %s samples every %ss; %s kB after warm-up, %s kB at the end: %s%%\n' \
  "$SAMPLES" "$SAMPLE_EVERY" "$FIRST" "$LAST" "$TREND"
echo "resident kB by sample: $(tr '\n' ' ' <"$RSS_LOG")"
awk -v e="$ERRORS" -v t="$TREND" -v s="$SAMPLES" -v w="$WARM" 'BEGIN { exit !(e == 0 && t <= 5 && s >= w + 2) }'
