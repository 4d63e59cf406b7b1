#!/usr/bin/env bash
# The Windows build's figures under Wine next to the Linux build's, as a small table. Run by
# hand after the release and windows builds (it takes a few minutes; no test runs it):
#
#   start-up    from starting the program to its first "[LIVE]" line, dialling the phone
#               simulator over loopback inside a loopback-only network namespace: the median
#               of RUNS runs after one that pairs and warms the caches (the folders, and under
#               Wine the prefix, kept between runs). Under Wine twice: with Wine's server and
#               services already up, as on a booted machine, and with them down, so that each
#               run starts them.
#   first boot  what making a fresh Wine prefix costs (its first start), once, apart
#   camera      the camera source's work per picture on a ring the ring writer fills
#               (bench/vcam_wine.sh): read + scale into a new picture, then the new sample
#               buffer filled with it; beside them, what the read + scale costs into buffers
#               kept between pictures (fresh memory is what Wine makes dear)
#   size        the program's size on disk
#
#   bench/windows_figures.sh [RELEASE_BIN] [WINDOWS_BIN]     RUNS=5 by default
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# One program's start-up runs, inside the namespace (the script calls itself for this):
#   windows_figures.sh --start-up APP PHONE_SIM RUNS
# prints a line "start-up MS..." of the runs (under Wine with the server up), and under Wine
# "boot MS" and "cold MS..." before it.
if [ "${1:-}" = --start-up ]; then
  source "$root/tests/windows/app_run.sh"
  enter_loopback_namespace "$0" "$@"
  app="$2" phone_sim="$3" runs="$4"
  ms_since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }
  # Starts the program RUNS + 1 times and prints LABEL and the times to "[LIVE]" after the
  # first; with LABEL cold, Wine's server has ended before each run.
  live_times() {
    local label="$1" i t0 at times=()
    for i in $(seq 0 "$runs"); do
      if [ "$label" = cold ]; then /usr/lib/wine/wineserver -w; fi
      t0=$EPOCHREALTIME
      stamped=true start_app "app$i" --no-tray --connect 127.0.0.1:8765
      wait_line "app$i" "[LIVE]"
      at="$(line_of "$run/app$i.out" "[LIVE]")"
      [ "$i" = 0 ] || times+=("$(ms_since "$t0" "${at%% *}")")
      quit_app "app$i"
    done
    echo "$label ${times[*]}"
  }
  if [[ "$app" == *.exe ]]; then begin_run true; else begin_run false; fi
  if $wine; then
    t0=$EPOCHREALTIME
    make_prefix
    echo "boot $(ms_since "$t0" "$EPOCHREALTIME")"
  fi
  start_as phone "$phone_sim" --port 8765 --state "$run/phone.json" --script metadata
  wait_line phone "state: listening on"
  if $wine; then
    live_times cold
    # A program that waits for input keeps Wine's server and services up between the runs.
    mkfifo "$run/keep-up"
    exec 8<>"$run/keep-up"
    input="$run/keep-up" start_as keeper cmd.exe
  fi
  live_times start-up
  exit 0
fi

release="${1:-$root/build/release/bin}" windows="${2:-$root/build/windows/bin}" runs="${RUNS:-5}"
[ -x "$release/myrtlewave" ] || { echo "no $release/myrtlewave: build the release preset first" >&2; exit 1; }
exe="$windows/myrtlewave.exe"
[ -f "$exe" ] || echo "no $exe yet: its rows stay empty" >&2

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
seconds() { [ -n "$1" ] && awk -v ms="$1" 'BEGIN { printf "%.2f s", ms / 1000 }' || echo "-"; }
figure_of() { sed -n "s/^$1 //p" <<<"$2" | median; }
# The runs' progress goes to standard error as it comes, their figures to the caller.
start_up() { "$0" --start-up "$1" "$release/phone-sim" "$runs" | tee >(cat >&2) | grep -E '^(start-up|cold|boot) '; }

echo "start-up on Linux ($runs runs after a first)…" >&2
linux_runs="$(start_up "$release/myrtlewave")"
wine_runs=""
if [ -f "$exe" ]; then
  echo "start-up under Wine ($runs runs after a first, each way)…" >&2
  wine_runs="$(start_up "$exe")"
fi

camera=""
if [ -f "$windows/ring-read-probe.exe" ]; then
  echo "camera path (bench/vcam_wine.sh)…" >&2
  camera="$(MW_LINUX_BIN="$release" MW_WINDOWS_BIN="$windows" "$root/bench/vcam_wine.sh" | tr -d '\r')"
fi
# The medians of one probe figure: SIZE ("1920x1080"), SIDE ("linux", "wine"), NAME ("fresh").
probe() {
  awk -v size="$1" -v side="$2" -v name="$3" '
    /^== / { here = ($NF == size) }
    /^(linux|wine):/ { now = substr($1, 1, length($1) - 1) }
    here && now == side && $1 == name { for (i = 1; i < NF; ++i) if ($i == "median") print $(i + 1) }
  ' <<<"$camera"
}
# The work of one picture (the two medians added up), or one part of it.
per_picture() {
  local fresh buffer
  fresh="$(probe "$1" "$2" fresh)" buffer="$(probe "$1" "$2" buffer)"
  [ -n "$fresh" ] && [ -n "$buffer" ] && awk -v a="$fresh" -v b="$buffer" 'BEGIN { printf "%.2f ms", a + b }' ||
    echo "-"
}
part() { local v; v="$(probe "$@")"; [ -n "$v" ] && echo "$v ms" || echo "-"; }
size_of() { [ -f "$1" ] && awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", b / 1e6 }' || echo "-"; }

row() { printf '%-52s %14s %14s\n' "$@"; }
echo
row "figure" "Linux" "Wine"
row "start-up to [LIVE], median of $runs" "$(seconds "$(figure_of start-up "$linux_runs")")" \
  "$(seconds "$(figure_of start-up "$wine_runs")")"
row "  the same with Wine's server and services down" "" "$(seconds "$(figure_of cold "$wine_runs")")"
row "first boot of a fresh Wine prefix" "" "$(seconds "$(figure_of boot "$wine_runs")")"
for size in 1920x1080 640x360; do
  row "camera, per picture, 1280x720 ring -> $size" "$(per_picture "$size" linux)" "$(per_picture "$size" wine)"
  row "  read + scale into a new picture" "$(part "$size" linux fresh)" "$(part "$size" wine fresh)"
  row "  a new sample buffer filled with it" "$(part "$size" linux buffer)" "$(part "$size" wine buffer)"
  row "  (read + scale into buffers kept between pictures)" "$(part "$size" linux reused)" "$(part "$size" wine reused)"
done
row "program size" "$(size_of "$release/myrtlewave")" "$(size_of "$exe")"
