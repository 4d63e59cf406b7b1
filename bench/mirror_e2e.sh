#!/usr/bin/env bash
# The extended display end to end, measured: the fake display driver draws a stamped picture
# into the display ring 30 times a second and logs when it starts drawing each; myrtlewave
# mirrors the ring to the simulated phone, which asked for the extended display at the size
# below; the phone decodes the screen stream and logs when each stamp is shown. Both logs use
# the monotonic clock every process on the machine shares.
#   latency: the driver starts drawing -> the phone has decoded the picture, p50 and p95 over
#            every picture shown (goal: p50 under 100 ms); pictures the mirror passed over
#            (it sends the ring's newest) are counted, not timed.
# MW_BENCH_SIZE (default 1920x1080, the phone's pixel size) and MW_BENCH_SECONDS (default 20).
# Runs inside a loopback-only network namespace, like the main job.
#   bench/mirror_e2e.sh [BIN_DIR]      (default build/release/bin, built by scripts/bench.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/release/bin}"
seconds="${MW_BENCH_SECONDS:-20}"
size="${MW_BENCH_SIZE:-1920x1080}"
width="${size%x*}"
height="${size#*x}"

source "$root/scripts/lib/loopback.sh"
in_loopback_namespace "$0" "$bin"

scratch_run mirror bench
mkdir -p "$work/win"

"${app_env[@]}" "$bin/fake-display-driver" --fps 30 --stamp-log "$work/drawn.txt" >"$work/driver.out" 2>&1 &
pids+=($!)
wait_for "$work/driver.out" "listening: " 5 || { echo "the driver did not start"; cat "$work/driver.out"; exit 1; }

cat >"$work/script.txt" <<EOF
wait:1s
screenControl:{"command":"extend","display":{"pixelWidth":$width,"pixelHeight":$height,"pointWidth":$((width / 3)),"pointHeight":$((height / 3)),"nativePixelWidth":$width,"nativePixelHeight":$height}}
wait:${seconds}s
EOF
"$bin/phone-sim" --port 8765 --script-file "$work/script.txt" --screen-stamp-log "$work/shown.txt" \
  >"$work/phone.out" 2>&1 &
pids+=($!)
wait_for "$work/phone.out" "state: listening on" 5 || { echo "phone-sim did not start"; cat "$work/phone.out"; exit 1; }
mkfifo "$work/app.in"
"${app_env[@]}" "$bin/myrtlewave" --no-tray --connect 127.0.0.1:8765 <"$work/app.in" >"$work/app.out" 2>&1 &
app=$!
pids+=("$app")
exec 3>"$work/app.in"
wait_for "$work/app.out" "[LIVE]" 15 || { echo "myrtlewave did not go live"; cat "$work/app.out"; exit 1; }
wait_for "$work/phone.out" "state: script done" $((seconds + 30)) || { echo "the phone did not finish"; exit 1; }
echo quit >&3
exec 3>&-
wait "$app" || true

echo "== extended display end to end: ${width}x${height} at 30 pictures a second for ${seconds} s"
grep -F "[mirror] fps=" "$work/app.out" | tail -n 1 | sed 's/^ */  last statistics: /' || true
# Each picture's first showing against the start of its drawing. The driver numbers its
# pictures from 1 at the monitor's start; only one monitor is made here.
awk 'NR == FNR { drawn[$1] = $2; next }
     ($1 in drawn) && !($1 in shown) { shown[$1] = 1; printf "%.3f\n", ($2 - drawn[$1]) / 1e6 }' \
  "$work/drawn.txt" "$work/shown.txt" | sort -n >"$work/latency.txt"
# Pictures drawn between the first and the last one shown.
read -r first last < <(awk 'NR == 1 { a = $1 } { b = $1 } END { print a + 0, b + 0 }' "$work/shown.txt" 2>/dev/null || echo "0 0")
awk -v first="$first" -v last="$last" 'NR == FNR { if ($1 >= first && $1 <= last) drawn++; next }
  { v[++n] = $1 } END {
  if (n == 0) { print "  no stamped picture reached the phone"; exit 1 }
  p50 = v[int((n - 1) * 0.50) + 1]; p95 = v[int((n - 1) * 0.95) + 1]
  printf "  pictures: %d drawn while the phone was shown them, %d shown (%.1f%%)\n", drawn, n, drawn ? 100 * n / drawn : 0
  printf "  latency driver -> phone: p50 %.1f ms, p95 %.1f ms, min %.1f ms, max %.1f ms\n", p50, p95, v[1], v[n]
  printf "  goal p50 < 100 ms: %s\n", p50 < 100 ? "met" : "NOT met"
}' "$work/drawn.txt" "$work/latency.txt"
