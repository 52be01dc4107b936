#!/usr/bin/env bash
# What one large answer costs the host in memory: an unpaged GetIView of a
# generated table of 200,000 rows of 4 columns through wyvhost on the
# PostgreSQL that scripts/servers.sh starts, with the host's resident size
# (VmRSS of /proc/PID/status) sampled every 10 ms.
#
# Prints the answer's body bytes, the idle resident size (after a small
# warm-up call), the peak above idle of one answer and of 8 answers asked
# at once, and the resident size 10 s after the last answer. Exits 1 when
# one answer peaks above 3 times its body's bytes over idle, 8 at once
# above 8 x 3 times, or the resident size 10 s after the last is more than
# 100 MB above idle, or when an answer is not the whole view; exits 2 when
# something is missing or does not start.
#
#   bench/answer_memory.sh [build dir] [rows]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/host.sh
source "$ROOT/bench/host.sh"
BUILD="${1:-$ROOT/build}"
ROWS="${2:-200000}"
AT_ONCE=8
MAX_PEAK_RATIO=3
SETTLE_SECONDS=10
MAX_SETTLED_MB=100

HOST_BIN="$BUILD/bin/wyvhost"
LIB="$BUILD/wyviview/libWyvIViewRest.so"
for f in "$HOST_BIN" "$LIB"; do
  [ -e "$f" ] || { echo "missing $f: build the targets wyvhost and WyvIViewRest first" >&2; exit 2; }
done
for c in psql python3; do
  command -v "$c" >/dev/null || { echo "$c is missing: run scripts/deps.sh" >&2; exit 2; }
done

WORK="$(mktemp -d /tmp/wyv-ansmem.XXXXXX)"
chmod 755 "$WORK"
HOST_PID=""
cleanup() {
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null || true
  "$ROOT/scripts/servers.sh" stop "$WORK/servers" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- database
start_sample_pg "$ROOT" "$WORK"
app <<SQL >/dev/null
create table bench_answer (id integer primary key, region varchar(20), city varchar(20),
  amount numeric(12,2) not null);
insert into bench_answer
  select g, case when g % 2 = 0 then 'East' else 'West' end, 'City ' || (g % 50),
         ((g::bigint * 7919) % 100003) / 100.0
  from generate_series(1, $ROWS) g;
analyze bench_answer;
insert into iviews (name, caption, blobno, props) values ('iv_answer', 'Large answer', 1,
  '<root><iview cat="iview"><a0>iv_answer</a0><a2>Large answer</a2><a32>1</a32></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select b.id, b.region, b.city, b.amount from bench_answer b order by b.id</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<id cat="querycol"><a1>q1</a1><a2>id</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></id>'
  '<region cat="querycol"><a1>q1</a1><a2>region</a2><a3>Region</a3><a4>Character</a4><a5>0</a5><a17>80</a17></region>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>80</a17></city>'
  '<amount cat="querycol"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a17>90</a17></amount>'
  '</root>');
insert into vxuseraccess (rname, sname, stype, blobno, props) values ('sales', 'iv_answer', 'i', 1, '<root></root>');
SQL

# ---------------------------------------------------------------- wyvhost
APP_DIR="$WORK/app"
make_app_dir "$ROOT" "$BUILD" "$APP_DIR"
start_wyvhost "$HOST_BIN" "$APP_DIR/libWyvIViewRest.so" "$WORK/host.out"

# ---------------------------------------------------------------- the run
python3 - "$HOST_PID" "$HOST_PORT" "$ROWS" "$AT_ONCE" "$MAX_PEAK_RATIO" "$SETTLE_SECONDS" "$MAX_SETTLED_MB" <<'PY'
import http.client, json, sys, threading, time

pid, port, rows, at_once = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
max_ratio, settle, max_settled_mb = float(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7])
path = "/datasnap/rest/TWyvIViewREST/GetIView"

def rss():
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise SystemExit("no VmRSS for the host")

def call(name, extra=""):
    body = '{"getiview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"%s"%s}}' % (name, extra)
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    c.request("POST", path, body, {"Content-Type": "application/json"})
    r = c.getresponse()
    data = r.read()
    c.close()
    if r.status != 200:
        raise SystemExit("HTTP %d: %s" % (r.status, data[:300]))
    return data

class Sampler:
    """The highest VmRSS seen every 10 ms while running."""
    def __init__(self):
        self.peak, self.stop = 0, False
        self.t = threading.Thread(target=self.run, daemon=True)
    def run(self):
        while not self.stop:
            self.peak = max(self.peak, rss())
            time.sleep(0.01)
    def __enter__(self):
        self.peak = rss()
        self.t.start()
        return self
    def __exit__(self, *a):
        self.stop = True
        self.t.join()
        self.peak = max(self.peak, rss())

def whole(data):
    answer = json.loads(data)["result"][0]
    got = [r for r in answer.get("row", []) if not r.get("vxrowtype")]
    if len(got) != rows:
        raise SystemExit("the answer holds %d rows, not %d: %s" % (len(got), rows, data[:300]))

call("iv_sales", ',"params":{"pmin":"2990","pmax":""}')
time.sleep(1)
idle = rss()
MB = 1024.0 * 1024.0

with Sampler() as one:
    body = call("iv_answer")
whole(body)
size = len(body)
one_peak = one.peak - idle

answers = [None] * at_once
def worker(i):
    answers[i] = call("iv_answer")
with Sampler() as many:
    ts = [threading.Thread(target=worker, args=(i,)) for i in range(at_once)]
    for t in ts: t.start()
    for t in ts: t.join()
for a in answers:
    whole(a)
many_peak = many.peak - idle
time.sleep(settle)
settled = rss() - idle

print("answer body:             %10.1f MB (%d rows)" % (size / MB, rows))
print("idle host:               %10.1f MB" % (idle / MB))
print("one answer, peak:        %10.1f MB above idle = %.2f x the body (limit %.0f x)"
      % (one_peak / MB, one_peak / size, max_ratio))
print("%d at once, peak:         %10.1f MB above idle = %.2f x the body (limit %.0f x)"
      % (at_once, many_peak / MB, many_peak / size, at_once * max_ratio))
print("%d s after the last:      %10.1f MB above idle (limit %.0f MB)" % (settle, settled / MB, max_settled_mb))
failed = []
if one_peak > max_ratio * size: failed.append("one answer peaks above %.0f x its body" % max_ratio)
if many_peak > at_once * max_ratio * size: failed.append("%d answers peak above %.0f x one body" % (at_once, at_once * max_ratio))
if settled > max_settled_mb * MB: failed.append("the host keeps more than %.0f MB after the answers" % max_settled_mb)
for f in failed: print("MISSED: " + f)
sys.exit(1 if failed else 0)
PY
