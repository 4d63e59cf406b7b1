#!/usr/bin/env bash
# Builds the release preset and runs every benchmark; each prints its own ratios at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset release -DMW_BENCH=ON >/dev/null
cmake --build --preset release -j "$(nproc)"
for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time="${MW_BENCH_MIN_TIME:-0.5}" "$@"
done
echo "== touch latency while the camera streams"
build/release/bench/touch_latency --seconds 20
echo "== touch to injected input through a session, idle and during video"
build/release/bench/input_latency --seconds 15
echo "== camera path end to end"
bash "$root/bench/camera_e2e.sh" "$root/build/release/bin"
echo "== sound end to end (MW_BENCH_LONG=1 adds the five-minute run)"
bash "$root/bench/audio_e2e.sh" "$root/build/release/bin"
echo "== screen share end to end"
bash "$root/bench/share_e2e.sh" "$root/build/release/bin"
echo "== extended display end to end"
bash "$root/bench/mirror_e2e.sh" "$root/build/release/bin"
