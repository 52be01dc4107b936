#!/usr/bin/env bash
# Installs what is missing, builds, starts the private test servers, runs
# every test and stops the servers again, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

scripts/deps.sh

BUILD=${WYV_BUILD_DIR:-$ROOT/build}
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWYV_WERROR=$WERROR >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

SERVERS=$(mktemp -d /tmp/wyvservers.XXXXXX)
trap 'scripts/servers.sh stop "$SERVERS"' EXIT
scripts/servers.sh start "$SERVERS"
# shellcheck disable=SC1091
source "$SERVERS/env"

ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 300 "$@"
