#!/usr/bin/env bash
# How long `myrtlewave --scan` takes over a /24 of 254 silent addresses, against the two
# waves of 1.2 s (128 attempts at a time) it is built for. Runs in a loopback-only namespace
# with a LAN pair: this side 10.77.0.2/24, the far side 10.77.0.1, which swallows everything
# sent to 10.88.0.0/24 without an answer. Nothing reaches the machine's network.
#
#   bash bench/net/scan_lan.sh [build/release/bin]     prints "scan_lan_ms=N expected_ms=2400"
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(cd "${1:-$here/../../build/release/bin}" && pwd)"
source "$here/../../scripts/lib/loopback.sh"
in_loopback_namespace "$0" "$bin"
scratch_run scan-bench bench

# The far side: its own namespace, made from inside this one.
unshare -n sleep 600 &
gw=$!
pids+=("$gw")
sleep 0.2
ip link add mwlan0 type veth peer name mwgw0
ip link set mwgw0 netns "$gw"
nsenter --net=/proc/$gw/ns/net sh -c \
  'ip link set lo up && ip addr add 10.77.0.1/24 dev mwgw0 && ip link set mwgw0 up && ip route add blackhole 10.88.0.0/24'
ip addr add 10.77.0.2/24 dev mwlan0
ip link set mwlan0 up
ip route add default via 10.77.0.1

start=$(date +%s%N)
status=0
"${app_env[@]}" "$bin/myrtlewave" --scan 10.88.0 > "$work/scan.txt" || status=$?
end=$(date +%s%N)
grep -q "Scanning 10.88.0/24 for port 8765 (254 hosts" "$work/scan.txt"
[ "$status" = 1 ] || { echo "unexpected exit status $status" >&2; exit 1; }
echo "scan_lan_ms=$(((end - start) / 1000000)) expected_ms=2400"
