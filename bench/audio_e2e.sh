#!/usr/bin/env bash
# Sound end to end, measured, both ways:
#   phone mic -> PC: the simulated phone sends a 20 ms tone burst every 200 ms (silence between)
#            and logs when it encodes each burst (monotonic clock); myrtlewave plays it on the
#            stand-in's default output, which records every sample and when it reaches the
#            speaker. Latency = the burst's first loud sample's play time - its encode time,
#            p50 and p95 (goal: p50 under 60 ms). Then the same with the output's feeding thread
#            stalled for 500 ms: how long after the stall the bursts are back under 40 ms (goal:
#            within 2 s; the player drops the backlog the stall left).
#   PC -> phone: the desktop plays a tone, the speaker pump sends it as PCM and the phone logs
#            each packet's arrival beside the packet's send time: p50 and p95 of that hop.
# MW_BENCH_LONG=1 adds three five-minute runs (MW_BENCH_LONG_SECONDS sets another length) at
# 48 kHz: a continuous tone, with the player's gaps (underruns after the first write), the
# virtual microphone's drops and the resident size of myrtlewave once a second; then bursts with
# the output's clock 100 ppm fast and 100 ppm slow, reporting the player's queue by the bursts'
# latency minute by minute (goal: p50 under 40 ms in every minute). MW_BENCH_LONG=drift runs
# only the two drift runs. Every phone-mic run reports the audio packets the player dropped to
# keep its delay bounded, from myrtlewave's own totals.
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
# stop_app NAME: asks for the totals (the player's drops among them), then quits.
stop_app() {
  echo stats >&3
  wait_for "$work/app-$1.out" "received so far:" 10 || true
  echo quit >&3
  exec 3>&-
  wait "$app" || true
}
dropped() {  # the player's drops in the app's totals
  local line
  line="$(grep -o '[0-9]* audio packets dropped to keep the delay down ([0-9]* ms)' "$work/app-$1.out" | tail -n 1)"
  echo "  player: ${line:-no totals line}"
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
# ms, seconds since the first onset, then the onset's play time (ns, monotonic clock). Bursts
# the player dropped to bound its delay never reach the device: they are matched by their place
# in the burst pattern (a 200 ms period) rather than by their order.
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
onsets = []  # (play time, position in the played stream)
quiet = 0
for w in writes:
    for i in range(w["position"], min(w["position"] + w["frames"], len(first))):
        if abs(first[i]) > 0.05:
            if quiet >= rate // 20:
                onsets.append((w["playNs"] + (i - w["position"]) * 1e9 / rate, i))
            quiet = 0
        else:
            quiet += 1
underruns = [(u["position"], u["underrun"]) for u in (json.loads(l) for l in open(log) if '"underrun"' in l)]
# The next burst in order, while its latency stays within what the device's underruns since the
# previous onset can add (the phone's timer and the writer's wake-ups move it a little either
# way); otherwise the player dropped audio, and with it maybe bursts: the latest burst sent
# before the onset (after a drop the backlog is back under the burst period).
L_MIN, SLACK = 5e6, 20e6
out, j, prev, prev_pos = [], -1, None, 0
for played, pos in onsets:
    if prev is not None and j + 1 < len(enc):
        gained = sum(g for p, g in underruns if prev_pos < p <= pos) * 1e9 / rate
        lat = played - enc[j + 1]
        if prev - SLACK <= lat <= prev + gained + SLACK:
            j, prev, prev_pos = j + 1, lat, pos
            out.append((lat, played))
            continue
    k = max((m for m in range(j + 1, len(enc)) if enc[m] <= played - L_MIN), default=None)
    if k is None:
        continue
    j, prev, prev_pos = k, played - enc[k], pos
    out.append((prev, played))
if len(out) != len(enc):
    print("%d bursts sent, %d matched with onsets written" % (len(enc), len(out)), file=sys.stderr)
for lat, played in out:
    print("%.3f %.1f %d" % (lat / 1e6, (played - out[0][1]) / 1e9, played))
EOF
}

echo "== phone mic -> PC output: 20 ms bursts every 200 ms for ${seconds} s"
start_pair mic "wait:1s,audio:${seconds}s" --audio-stamp-log "$work/stamps.txt"
wait_for "$work/phone-mic.out" "audio done" $((seconds + 30)) || { echo "the phone did not finish"; exit 1; }
sleep 1
stop_app mic
burst_latencies "$work/stamps.txt" >"$work/mic-latency.txt"
awk '{ print $1 }' "$work/mic-latency.txt" | percentiles 60
dropped mic

echo "== PC desktop tone -> phone: the speaker pump's PCM for ${seconds} s"
start_pair speaker "wait:500ms,features:speakerOn,wait:$((seconds + 5))s" --speaker-wav "$work/speaker.wav"
sleep "$seconds"
stop_app speaker
awk '{ printf "%.3f\n", ($1 - $2) / 1000 }' "$work/speaker.wav.times" | percentiles 60

echo "== phone mic -> PC output with the output's feeding thread stalled for 500 ms"
cat >"$work/win/audio.json" <<'EOF'
{"renderEndpoints": [{"id": "spk", "name": "Speakers", "default": true, "stall": {"atMs": 8000, "forMs": 500},
  "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}}]}
EOF
rm -rf "$work/win/audio-render"
start_pair stall "wait:1s,audio:${seconds}s" --audio-stamp-log "$work/stamps-stall.txt"
wait_for "$work/phone-stall.out" "audio done" $((seconds + 30)) || { echo "the phone did not finish"; exit 1; }
sleep 1
stop_app stall
burst_latencies "$work/stamps-stall.txt" >"$work/stall-latency.txt"
# The stall ends where the device logged its longest underrun.
python3 - "$work/win/audio-render/spk.jsonl" "$work/stall-latency.txt" <<'EOF'
import json, sys
under = [json.loads(l) for l in open(sys.argv[1]) if '"underrun"' in l]
rows = [tuple(float(x) for x in l.split()) for l in open(sys.argv[2])]
if not under or not rows:
    print("  no stall or no bursts recorded (the stall comes 8 s into the output: MW_BENCH_SECONDS >= 10)")
    sys.exit(0)
stall = max(under, key=lambda u: u["underrun"])
end = stall["deviceNs"]
before = sorted(r[0] for r in rows if r[2] < end - 500e6)
after = [r for r in rows if r[2] >= end]
if not after:
    print("  no burst after the stall")
    sys.exit(0)
# Recovered: the first burst from which the next second's bursts all stay under 40 ms (a loaded
# machine's later spikes are the quiet run's, not the stall's).
good_from = next((i for i, r in enumerate(after)
                  if all(q[0] < 40 for q in after[i:] if q[2] - r[2] <= 1e9)), len(after))
late = sorted(r[0] for r in after if r[2] - end > 2e9)
print("  stall: %.0f ms of underrun; before it p50 %.1f ms; first burst after it %.1f ms; from 2 s after it p50 %.1f ms"
      % (stall["underrun"] / 48, before[len(before) // 2] if before else float("nan"), after[0][0],
         late[len(late) // 2] if late else float("nan")))
if good_from >= len(after):
    print("  never back under 40 ms (goal: within 2 s): NOT met")
else:
    took = max(0.0, (after[good_from][2] - end) / 1e9)
    print("  back under 40 ms %.2f s after the stall (goal: within 2 s): %s" % (took, "met" if took <= 2 else "NOT met"))
EOF
dropped stall

if [ "${MW_BENCH_LONG:-0}" = 1 ] || [ "${MW_BENCH_LONG:-0}" = drift ]; then
  long="${MW_BENCH_LONG_SECONDS:-300}"
fi
if [ "${MW_BENCH_LONG:-0}" = 1 ]; then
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
  stop_app long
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
  dropped long
fi
if [ -n "${long:-}" ]; then
  # The player's queue when the output device's clock runs 100 ppm off the phone's: a fast
  # device drains it (gaps), a slow one grows it until the player drops its oldest packets.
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
    stop_app "drift${ppm}"
    burst_latencies "$work/stamps-${ppm}.txt" | awk '{ print int($2 / 60), $1 }' | sort -k1,1n -k2,2g |
      awk '{ n[$1]++; v[$1, n[$1]] = $2 }
        END { worst = 0
              for (m = 0; m in n; m++) {
                p = v[m, int((n[m] + 1) / 2)]; if (p > worst) worst = p
                printf "  minute %d: %d bursts, latency p50 %.1f ms\n", m + 1, n[m], p
              }
              printf "  goal p50 < 40 ms in every minute: %s\n", worst < 40 ? "met" : "NOT met" }'
    awk '/"underrun"/ { n++ } END { printf "  player gaps after the first write: %d\n", n + 0 }' \
      "$work/win/audio-render/spk.jsonl"
    dropped "drift${ppm}"
  done
fi
