#!/usr/bin/env bash
# Builds the 32-bit x86 twin of the service (libWyvIViewRESTful.so and
# wyvhost) inside a Debian 12 i386 root and runs every test there against
# private servers started on this machine's loopback.
#
#   scripts/x86.sh [ctest arguments]
#
# The root is made once with debootstrap, from the package source this
# machine's apt uses, in WYV_X86_ROOT (default /var/cache/wyv/x86-root), and
# reused afterwards; the build goes to build-x86/ of the checkout. Needs root
# or sudo (debootstrap, chroot, mounts); every mount is undone on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)
X86ROOT=${WYV_X86_ROOT:-/var/cache/wyv/x86-root}
BUILD=$SRC/build-x86
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

scripts/deps.sh

# The Debian package sources of this machine, as "URI SUITE COMPONENTS"
# lines, from one-line lists and deb822 .sources files alike; the root gets
# the same ones (bookworm suites only: other vendors' lists have no i386).
apt_sources() {
  python3 - "$@" <<'PY'
import glob, re
entries = []
for f in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(f).read().splitlines()
    except OSError:
        continue
    for l in lines:
        l = re.sub(r"\[[^]]*\]", "", l.split("#", 1)[0]).split()
        if len(l) >= 4 and l[0] == "deb":
            entries.append((l[1], l[2], l[3:]))
for f in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(f).read()):
        kv = {}
        for l in stanza.splitlines():
            if l.startswith("#") or ":" not in l:
                continue
            k, v = l.split(":", 1)
            kv[k.strip().lower()] = v.split()
        if "deb" not in kv.get("types", []) or kv.get("enabled", ["yes"])[0] == "no":
            continue
        for uri in kv.get("uris", []):
            for suite in kv.get("suites", []):
                entries.append((uri, suite, kv.get("components", ["main"])))
for uri, suite, comps in entries:
    if suite.startswith("bookworm"):
        print(uri, suite, " ".join(comps))
PY
}

make_root() {
  local sources mirror tmp
  sources=$(apt_sources)
  [ -n "$sources" ] || { echo "x86: no bookworm package source in this machine's apt lists" >&2; exit 1; }
  mirror=$(echo "$sources" | awk '$2 == "bookworm" {print $1; exit}')
  [ -n "$mirror" ] || mirror=$(echo "$sources" | awk '{print $1; exit}')
  tmp=$X86ROOT.new
  $SUDO rm -rf "$tmp"
  $SUDO mkdir -p "$(dirname "$X86ROOT")"
  echo "x86: making the i386 root in $X86ROOT"
  $SUDO debootstrap --arch=i386 --variant=minbase bookworm "$tmp" "$mirror" >"$tmp.log" 2>&1 ||
    { tail -20 "$tmp.log" >&2; exit 1; }
  echo "$sources" | awk '{print "deb " $0}' | $SUDO tee "$tmp/etc/apt/sources.list" >/dev/null
  $SUDO rm -rf "$X86ROOT"
  $SUDO mv "$tmp" "$X86ROOT"
  $SUDO touch "$X86ROOT/.wyv-root"
  rm -f "$tmp.log"
}
[ -e "$X86ROOT/.wyv-root" ] || make_root

MOUNTS=()
SERVERS=""
cleanup() {
  [ -n "$SERVERS" ] && scripts/servers.sh stop "$SERVERS" || true
  local i
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do $SUDO umount -l "${MOUNTS[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
bind() {  # bind <host path> : the same path inside the root
  $SUDO mkdir -p "$X86ROOT$1"
  $SUDO mount --bind "$1" "$X86ROOT$1"
  MOUNTS+=("$X86ROOT$1")
}
bind /proc
bind /dev
bind /tmp
bind "$SRC"
# Names resolve inside as outside: the machine's own name, the DNS servers.
$SUDO cp /etc/resolv.conf "$X86ROOT/etc/resolv.conf"
$SUDO cp /etc/hosts "$X86ROOT/etc/hosts"

# Runs a command inside the root with a clean environment plus the given
# variables; the checkout has the same path inside as outside.
in_root() {
  $SUDO chroot "$X86ROOT" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

in_root bash "$SRC/scripts/deps.sh" build
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
in_root cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWYV_WERROR=$WERROR \
  -DWYV_BENCH=OFF >/dev/null
JOBS=${WYV_JOBS:-$(nproc)}  # as in scripts/test.sh
in_root cmake --build "$BUILD" -j"$JOBS"

SERVERS=$(mktemp -d /tmp/wyvservers.XXXXXX)
scripts/servers.sh start "$SERVERS"
# shellcheck disable=SC1091
source "$SERVERS/env"
mapfile -t ENV < <(env | grep '^WYV_')
# The root installs the [build] packages only: no LibreOffice, no Chromium.
echo "x86: the 32-bit root has no office suite or browser; these reader tests skip:" \
  "ReportReaders.DocxInLibreOfficeShowsThePdfRows ReportReaders.RtfInLibreOfficeShowsThePdfRows" \
  "ReportReaders.HtmlBoxesHoldTheirLinesInChromium"
in_root "${ENV[@]}" CI="${CI:-}" ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" --timeout 300 "$@"
