#!/usr/bin/env bash
# The screen share end to end, measured: the stand-in desktop is 1280x720 with one window whose
# frame stamp steps 30 times a second (the desktop log holds the time each step was due),
# myrtlewave shares it at the clear tier through the link host and the signalling stand-in, and
# headless chromium reads the stamp of every picture it presents.
#   latency: from a desktop change to the first presentation that shows it, p50 and p95
#            (goal: p50 under 100 ms);
#   seen:    how many of the desktop's changes over the run reached the page.
# Runs inside a loopback-only network namespace, like the main job.
#   bench/share_e2e.sh [BIN_DIR]      (default build/release/bin; MW_BENCH_SECONDS, default 20)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/release/bin}"
seconds="${MW_BENCH_SECONDS:-20}"

source "$root/scripts/lib/loopback.sh"
in_loopback_namespace "$0" "$bin"

command -v node >/dev/null || { echo "SKIP: node is not installed"; exit 0; }
[ -x /usr/bin/chromium ] || { echo "SKIP: /usr/bin/chromium is not installed"; exit 0; }
[ -d "$root/tests/browser/node_modules/playwright-core" ] ||
  { echo "SKIP: tests/browser/node_modules is missing (scripts/setup.sh installs it)"; exit 0; }

scratch_run share bench
mkdir -p "$work/win"
cat >"$work/win/desktop.json" <<'EOF'
{"screen": [0, 0, 1280, 720],
 "processes": [{"self": true, "image": "/sim/Program Files/Myrtlewave/myrtlewave.exe"},
               {"pid": 4100, "image": "/sim/Program Files/Clock/clock.exe"}],
 "windows": [{"handle": 4352, "pid": 4100, "title": "Stamp", "rect": [0, 0, 1280, 720],
              "fill": "#607080", "foreground": true, "stamp": {"fps": 30}}]}
EOF

"$bin/signal-sim" --port 0 --code 482913 >"$work/sim.out" 2>&1 &
pids+=($!)
wait_for "$work/sim.out" "listening port=" 5 || { echo "signal-sim did not start"; cat "$work/sim.out"; exit 1; }
signal="ws://127.0.0.1:$(sed -n 's/^listening port=//p' "$work/sim.out" | head -n 1)"
# The namespace is fresh: these ports are free.
page_port=47102
mkfifo "$work/app.in"
"${app_env[@]}" MYRTLEWAVE_LINK_SIGNAL="$signal" MYRTLEWAVE_LINK_ICE_ADDR=127.0.0.1 \
  MYRTLEWAVE_LINK_APP_PORT=47101 MYRTLEWAVE_LINK_PAGE_PORT="$page_port" \
  "$bin/myrtlewave" --no-tray <"$work/app.in" >"$work/app.out" 2>&1 &
pids+=($!)
exec 3>"$work/app.in"
echo share >&3
wait_for "$work/app.out" "[link] sharing code=" 30 || { echo "the share did not start"; cat "$work/app.out"; exit 1; }
echo "share ctl quality clear" >&3
wait_for "$work/app.out" "[link] tier → clear" 10 || { echo "the clear tier was not taken"; cat "$work/app.out"; exit 1; }

echo "== screen share end to end: 1280x720 desktop, clear tier, stamp stepping 30 times a second, ${seconds} s"
status=0
node "$root/bench/share_e2e.mjs" \
  "http://127.0.0.1:$page_port/?signal=$(node -e 'console.log(encodeURIComponent(process.argv[1]))' "$signal")&code=482913" \
  "$seconds" "$work/win/desktop-log.jsonl" || status=$?
grep -E "^\[link\] tier=" "$work/app.out" | tail -n 1 | sed 's/^/  last capture statistics: /'
echo quit >&3
exec 3>&-
[ "$status" = 0 ] || { echo "--- myrtlewave"; tail -n 40 "$work/app.out"; }
exit "$status"
