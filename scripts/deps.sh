#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need
# (scripts/packages.txt). Safe to run again: packages already present are left
# as they are.
#   scripts/deps.sh            every package of the list
#   scripts/deps.sh build      only the [build] part (what scripts/x86.sh runs
#                              inside the 32-bit root)
set -euo pipefail
cd "$(dirname "$0")"

# The packages of the list, of one part or of all.
list_packages() {
  local want=${1:-} part=""
  while IFS= read -r line; do
    line=${line%%#*}
    case "$line" in
      \[*\]*) part=${line#[}; part=${part%%]*}; continue ;;
    esac
    [ -n "$want" ] && [ "$part" != "$want" ] && continue
    for p in $line; do echo "$p"; done
  done < packages.txt
}

mapfile -t PACKAGES < <(list_packages "${1:-}")

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The packaged servers must not start as system services: the tests start
# their own private instances.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
