#!/usr/bin/env bash
# Sound end to end, measured, both ways:
#   phone mic -> PC: the simulated phone sends a 20 ms tone burst every 200 ms (silence between)
#            and logs when it encodes each burst (monotonic clock); myrtlewave plays it on the
#            stand-in's default output, which records every sample and when it reaches the
#            speaker. Latency = the burst's first loud sample's play time - its encode time,
#            p50 and p95 (goal: p50 under 60 ms).
#   PC -> phone: the desktop plays a tone, the speaker pump sends it as PCM and the phone logs
#            each packet's arrival beside the packet's send time: p50 and p95 of that hop.
# MW_BENCH_LONG=1 adds three five-minute runs (MW_BENCH_LONG_SECONDS sets another length) at
# 48 kHz: a continuous tone, with the player's gaps (underruns after the first write), the
# virtual microphone's drops and the resident size of myrtlewave once a second; then bursts with
# the output's clock 100 ppm fast and 100 ppm slow, reporting the player's queue by the bursts'
# latency minute by minute.
# Runs inside a loopback-only network namespace, like the main job.
#   bench/audio_e2e.sh [BIN_DIR]      (default build/release/bin, built by scripts/bench.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/release/bin}"
seconds="${MW_BENCH_SECONDS:-20}"

source "$root/scripts/lib/loopback.sh"
in_loopback_namespace "$0" "$bin"

scratch_run audio bench
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
mkdir -p "$work/win"
export PATH="$root/build/release/tools/icacls-sim/bin:$PATH"

# start_pair NAME SCRIPT PHONE_ARGS... : phone-sim (one identity for every run, so the pairing
# holds; the previous one is stopped), then myrtlewave dialling it; sets `app` and keeps its
# standard input open on fd 3.
phone=""
start_pair() {
  local port=$1 script=$2
  shift 2
  if [ -n "$phone" ]; then kill "$phone" 2>/dev/null || true; wait "$phone" 2>/dev/null || true; fi
  "$bin/phone-sim" --port 8765 --state "$work/phone-state.json" --script "$script" "$@" >"$work/phone-$port.out" 2>&1 &
  phone=$!
  pids+=("$phone")
  wait_for "$work/phone-$port.out" "state: listening on" 5 || { echo "phone-sim did not start"; cat "$work/phone-$port.out"; exit 1; }
  mkfifo "$work/app-$port.in"
  "${app_env[@]}" "$bin/myrtlewave" --no-tray --unmute --connect 127.0.0.1:8765 <"$work/app-$port.in" >"$work/app-$port.out" 2>&1 &
  app=$!
  pids+=("$app")
  exec 3>"$work/app-$port.in"
  wait_for "$work/app-$port.out" "[LIVE]" 15 || { echo "myrtlewave did not go live"; cat "$work/app-$port.out"; exit 1; }
}
stop_app() {
  echo quit >&3
  exec 3>&-
  wait "$app" || true
}
percentiles() {  # stdin: one number a line, in ms
  sort -n | awk -v goal="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { print "  no sample"; exit 1 }
    p50 = v[int((NR - 1) * 0.50) + 1]; p95 = v[int((NR - 1) * 0.95) + 1]
    printf "  %d samples: p50 %.1f ms, p95 %.1f ms, min %.1f ms, max %.1f ms\n", NR, p50, p95, v[1], v[NR]
    if (goal != "") printf "  goal p50 < %s ms: %s\n", goal, p50 < goal ? "met" : "NOT met"
  }'
}

cat >"$work/win/audio.json" <<'EOF'
{"renderEndpoints": [{"id": "spk", "name": "Speakers", "default": true,
  "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}, "source": {"tone": 440, "amplitude": 0.5}}]}
EOF

# burst_latencies STAMPS: burst onsets in the speaker's recording (first loud frame after 50 ms
# of quiet), placed in time by the write that carried them, matched with the bursts in order:
# the player's queue never skips a sample, so the k-th onset written is the k-th burst sent.
# (Matching each onset with the latest burst encoded before it read a latency above the 200 ms
# burst period as that much less.) Only written frames are scanned: the silence the device
# played while the writer was late could split a burst in two. One line per burst: latency in
# ms, then seconds since the first onset.
burst_latencies() {
python3 - "$work/win/audio-render/spk.wav" "$work/win/audio-render/spk.jsonl" "$1" <<'EOF'
import json, struct, sys
wav, log, stamps = sys.argv[1:4]
data = open(wav, "rb").read()
at, fmt, frames = 12, None, None
while at + 8 <= len(data):
    cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
    if cid == b"fmt ":
        tag, ch, rate, _, _, bits = struct.unpack_from("<HHIIHH", data, at + 8)
        fmt = (ch, rate, bits)
    elif cid == b"data":
        body = data[at + 8:at + 8 + size]
        break
    at += 8 + size + (size & 1)
ch, rate, bits = fmt
n = len(body) // (ch * bits // 8)
first = struct.unpack_from("<%df" % (n * ch), body)[::ch] if bits == 32 else [s / 32768 for s in struct.unpack_from("<%dh" % (n * ch), body)[::ch]]
writes = [json.loads(l) for l in open(log) if '"frames"' in l]
enc = [int(l.split()[1]) for l in sorted((l for l in open(stamps) if l.strip()), key=lambda l: int(l.split()[0]))]
onsets = []
quiet = 0
for w in writes:
    for i in range(w["position"], min(w["position"] + w["frames"], len(first))):
        if abs(first[i]) > 0.05:
            if quiet >= rate // 20:
                onsets.append(w["playNs"] + (i - w["position"]) * 1e9 / rate)
            quiet = 0
        else:
            quiet += 1
if len(onsets) != len(enc):
    print("%d bursts sent, %d onsets written" % (len(enc), len(onsets)), file=sys.stderr)
for played, sent in zip(onsets, enc):
    print("%.3f %.1f" % ((played - sent) / 1e6, (played - onsets[0]) / 1e9))
EOF
}

echo "== phone mic -> PC output: 20 ms bursts every 200 ms for ${seconds} s"
start_pair mic "wait:1s,audio:${seconds}s" --audio-stamp-log "$work/stamps.txt"
wait_for "$work/phone-mic.out" "audio done" $((seconds + 30)) || { echo "the phone did not finish"; exit 1; }
sleep 1
stop_app
burst_latencies "$work/stamps.txt" >"$work/mic-latency.txt"
awk '{ print $1 }' "$work/mic-latency.txt" | percentiles 60

echo "== PC desktop tone -> phone: the speaker pump's PCM for ${seconds} s"
start_pair speaker "wait:500ms,features:speakerOn,wait:$((seconds + 5))s" --speaker-wav "$work/speaker.wav"
sleep "$seconds"
stop_app
awk '{ printf "%.3f\n", ($1 - $2) / 1000 }' "$work/speaker.wav.times" | percentiles 60

if [ "${MW_BENCH_LONG:-0}" = 1 ]; then
  long="${MW_BENCH_LONG_SECONDS:-300}"
  echo "== ${long} s at 48 kHz: gaps, drops and memory"
  cat >"$work/win/audio.json" <<'EOF'
{"renderEndpoints": [{"id": "spk", "name": "Speakers", "default": true,
  "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}}],
 "captureDevices": [{"name": "Myrtlewave Microphone"}]}
EOF
  start_pair long "wait:1s,audio:${long}s"
  "${app_env[@]}" "$bin/vmic-reader" --wav "$work/vmic.wav" --seconds $((long + 5)) >"$work/vmic.out" 2>&1 &
  reader=$!
  pids+=("$reader")
  : >"$work/rss.txt"
  for t in $(seq 1 $((long + 2))); do
    sleep 1
    echo "$t $(rss_kib "$app")" >>"$work/rss.txt"
  done
  stop_app
  wait "$reader" || true
  awk '/"underrun"/ { n++ } END { printf "  player gaps after the first write: %d\n", n + 0 }' \
    "$work/win/audio-render/spk.jsonl"
  tail -n 1 "$work/vmic.out" | sed 's/^/  virtual microphone: /'
  awk '{ t[NR] = $1; a[NR] = $2 } END {
    if (NR < 30) { print "  too short a run for the memory check"; exit 0 }
    for (i = 11; i <= 20; i++) a0 += a[i]
    for (i = NR - 9; i <= NR; i++) a1 += a[i]
    printf "  resident myrtlewave: %.1f MiB at %ds, %.1f MiB at %ds (growth %+.1f MiB)\n", a[11] / 1024, t[11], a[NR] / 1024, t[NR], (a1 - a0) / 10240
  }' "$work/rss.txt"

  # The player's queue when the output device's clock runs 100 ppm off the phone's: the queue
  # never skips or stretches, so a fast device drains it (gaps) and a slow one lets it grow.
  # Its course shows as the bursts' latency, minute by minute.
  for ppm in 100 -100; do
    echo "== ${long} s with the output's clock ${ppm} ppm off: the player's queue by burst latency"
    cat >"$work/win/audio.json" <<EOF
{"renderEndpoints": [{"id": "spk", "name": "Speakers", "default": true, "clockPpm": ${ppm},
  "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}}]}
EOF
    rm -rf "$work/win/audio-render"
    start_pair "drift${ppm}" "wait:1s,audio:${long}s" --audio-stamp-log "$work/stamps-${ppm}.txt"
    wait_for "$work/phone-drift${ppm}.out" "audio done" $((long + 60)) || { echo "the phone did not finish"; exit 1; }
    sleep 1
    stop_app
    burst_latencies "$work/stamps-${ppm}.txt" | awk '{ print int($2 / 60), $1 }' | sort -k1,1n -k2,2g |
      awk '{ n[$1]++; v[$1, n[$1]] = $2 }
        END { for (m = 0; m in n; m++) printf "  minute %d: %d bursts, latency p50 %.1f ms\n", m + 1, n[m], v[m, int((n[m] + 1) / 2)] }'
    awk '/"underrun"/ { n++ } END { printf "  player gaps after the first write: %d\n", n + 0 }' \
      "$work/win/audio-render/spk.jsonl"
  done
fi
