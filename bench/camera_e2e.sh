#!/usr/bin/env bash
# The camera path end to end, measured: the simulated phone streams 1280x720 at 30 fps with a
# picture number drawn into every picture, myrtlewave decodes and publishes it into the frame
# ring, and the stand-in camera app pulls samples and reads the numbers back. The app asks at
# 29.7 a second, so the phase between the two clocks walks through every offset every 3.3 s
# (as the phone's and the camera service's clocks drift in life) instead of staying at the one
# offset the start times happened to give.
#   latency: from the moment the phone starts encoding a picture to the first sample that
#            carries it, p50 and p95 (goal: p50 under two frame intervals, 66.7 ms);
#   memory:  the resident size of myrtlewave and of the camera app, once a second, over the
#            run (default 60 s; MW_BENCH_SECONDS): it must not grow.
# Runs inside a loopback-only network namespace, like the main job.
#   bench/camera_e2e.sh [BIN_DIR]      (default build/release/bin, built by scripts/bench.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/release/bin}"
seconds="${MW_BENCH_SECONDS:-60}"

source "$root/scripts/lib/loopback.sh"
in_loopback_namespace "$0" "$bin"

scratch_run bench bench
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

"${app_env[@]}" "$bin/camera-host" --register "$bin/mw_vcam_source.so"
"$bin/phone-sim" --port 8765 --size 1280x720 --fps 30 --bitrate 4000000 --stamp-log "$work/sent.txt" \
  --script "metadata,video:$((seconds + 20))s" >"$work/phone.out" 2>&1 &
pids+=($!)
wait_for "$work/phone.out" "state: listening on" 5 || { echo "phone-sim did not start"; cat "$work/phone.out"; exit 1; }
mkfifo "$work/app.in"
"${app_env[@]}" "$bin/myrtlewave" --no-tray --vcam --connect 127.0.0.1:8765 <"$work/app.in" >"$work/app.out" 2>&1 &
app=$!
pids+=("$app")
exec 3>"$work/app.in"
wait_for "$work/app.out" "[LIVE]" 15 || { echo "myrtlewave did not go live"; cat "$work/app.out"; exit 1; }
sleep 2  # the camera ring exists once the first picture is published

"${app_env[@]}" "$bin/camera-host" --seconds "$seconds" --rate 29.7 --stamp-log "$work/seen.txt" >"$work/camera.out" 2>&1 &
host=$!
pids+=("$host")
: >"$work/rss.txt"
for t in $(seq 1 "$seconds"); do
  sleep 1
  kill -0 "$host" 2>/dev/null || break
  echo "$t $(rss_kib "$app") $(rss_kib "$host")" >>"$work/rss.txt"
done
wait "$host" || { echo "the camera app failed:"; cat "$work/camera.out"; exit 1; }
echo quit >&3
exec 3>&-

echo "== camera path end to end: 1280x720 at 30 fps for ${seconds} s"
grep -E "^camera-host: (format|[0-9]+ frames)" "$work/camera.out" | sed 's/^/  /'
# Picture numbers wrap at 2^20; the run is far shorter than that.
awk 'NR == FNR { sent[$1 % 1048576] = $2; next }
     ($1 in sent) { printf "%.3f\n", ($2 - sent[$1]) / 1e6 }' "$work/sent.txt" "$work/seen.txt" |
  sort -n >"$work/latency.txt"
# Pictures sent while the camera app was pulling.
first=$(head -n 1 "$work/seen.txt" | cut -d' ' -f2)
last=$(tail -n 1 "$work/seen.txt" | cut -d' ' -f2)
sent=$(awk -v a="${first:-0}" -v b="${last:-0}" '$2 >= a - 1e8 && $2 <= b { n++ } END { print n + 0 }' "$work/sent.txt")
awk -v sent="$sent" '{ v[NR] = $1 } END {
  if (NR == 0) { print "  no stamped picture reached the camera app"; exit 1 }
  p50 = v[int((NR - 1) * 0.50) + 1]; p95 = v[int((NR - 1) * 0.95) + 1]
  printf "  pictures: %d sent while the camera app pulled, %d seen by it (%.1f%%)\n", sent, NR, sent ? 100 * NR / sent : 0
  printf "  latency encode -> sample: p50 %.1f ms, p95 %.1f ms, min %.1f ms, max %.1f ms\n", p50, p95, v[1], v[NR]
  printf "  goal p50 < 66.7 ms: %s\n", p50 < 66.7 ? "met" : "NOT met"
}' "$work/latency.txt"
# Memory: the first ten seconds warm up (pools, the ring, the encoder's first key frame); the
# growth is the last ten seconds' mean against the ten after the warm-up.
awk '{ t[NR] = $1; a[NR] = $2; h[NR] = $3 } END {
  if (NR < 30) { print "  too short a run for the memory check"; exit 0 }
  for (i = 11; i <= 20; i++) { a0 += a[i]; h0 += h[i] }
  for (i = NR - 9; i <= NR; i++) { a1 += a[i]; h1 += h[i] }
  printf "  resident myrtlewave: %.1f MiB at %ds, %.1f MiB at %ds (growth %+.1f MiB)\n", a[11] / 1024, t[11], a[NR] / 1024, t[NR], (a1 - a0) / 10240
  printf "  resident camera app: %.1f MiB at %ds, %.1f MiB at %ds (growth %+.1f MiB)\n", h[11] / 1024, t[11], h[NR] / 1024, t[NR], (h1 - h0) / 10240
  grow = (a1 - a0) / 10240 > 1 || (h1 - h0) / 10240 > 1
  printf "  memory %s\n", grow ? "GROWS (more than 1 MiB)" : "steady (within 1 MiB)"
}' "$work/rss.txt"
