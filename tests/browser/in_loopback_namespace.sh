#!/bin/sh
# Runs a command inside a fresh network namespace that has only loopback (multicast routed over
# it), so a program that advertises itself cannot reach the machine's network. Prints a SKIP
# line and succeeds when no such namespace can be made here.
flag=-n
[ "$(id -u)" = 0 ] || flag=-rn
if ! unshare $flag true 2>/dev/null; then
  echo "SKIP: no loopback-only network namespace here"
  exit 0
fi
exec unshare $flag /bin/sh -c 'PATH=/usr/sbin:/sbin:$PATH
  ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && exec "$@"' sh "$@"
