#!/usr/bin/env bash
# Installs what is missing, builds, starts the private test servers, runs
# every test and stops the servers again, whatever happens.
#   scripts/test.sh [--sanitize=address,undefined|thread] [CTEST ARGS...]
# A sanitizer build has its own folder (build-asan, build-tsan), so it never
# rebuilds the normal one; WYV_BUILD_DIR overrides the folder, WYV_JOBS the
# number of parallel jobs (default: every core), WYV_BUILD_TARGETS what is
# built (default: everything; a run filtered with -L needs only its tests).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

SANITIZE=""
CTEST_ARGS=()
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) SANITIZE=${arg#--sanitize=} ;;
    *) CTEST_ARGS+=("$arg") ;;
  esac
done
case "$SANITIZE" in
  "") DEFAULT_BUILD=$ROOT/build ;;
  address,undefined) DEFAULT_BUILD=$ROOT/build-asan ;;
  thread) DEFAULT_BUILD=$ROOT/build-tsan ;;
  *) echo "unknown sanitizer set '$SANITIZE' (address,undefined or thread)" >&2; exit 2 ;;
esac

scripts/deps.sh

BUILD=${WYV_BUILD_DIR:-$DEFAULT_BUILD}
JOBS=${WYV_JOBS:-$(nproc)}
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWYV_WERROR=$WERROR \
  -DWYV_SANITIZE="$SANITIZE" >/dev/null
TARGETS=()
for t in ${WYV_BUILD_TARGETS:-}; do TARGETS+=(--target "$t"); done
cmake --build "$BUILD" -j"$JOBS" "${TARGETS[@]}"

# Leaks are reported and every finding ends the program with a failure, so
# ctest sees it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

SERVERS=$(mktemp -d /tmp/wyvservers.XXXXXX)
trap 'scripts/servers.sh stop "$SERVERS"' EXIT
scripts/servers.sh start "$SERVERS"
# shellcheck disable=SC1091
source "$SERVERS/env"

ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" --timeout 300 "${CTEST_ARGS[@]}"
