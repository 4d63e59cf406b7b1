#!/usr/bin/env bash
# The main job: builds the programs and runs what of the product works today, inside a
# loopback-only network namespace so nothing is advertised on the network it runs on.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if [ "${MW_IN_NETNS:-0}" != 1 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target myrtlewave mw-link-host
  if [ "$(id -u)" = 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
  exec "${ns[@]}" env MW_IN_NETNS=1 bash "$0" "$@"
fi

ip link set lo up
bin=build/release/bin
echo "== programs"
"$bin/myrtlewave" --version
"$bin/mw-link-host" --version
