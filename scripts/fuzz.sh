#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (the fuzz preset; it overrides the concepts
# feature value that clang 16 under-reports, which libstdc++ 12 needs for std::expected) and runs each for MW_FUZZ_SECONDS (default 20).
# A crash, a leak or a sanitizer report fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${MW_FUZZ_SECONDS:-20}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target mw_fuzzers -j "$(nproc)"

shopt -s nullglob
targets=(build/fuzz/fuzzers/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi
# Each target runs on one core: as many at a time as there are cores, so the whole run takes
# about targets / cores x MW_FUZZ_SECONDS.
run_one() {
  local t="$1" name work seed_dir
  name="$(basename "$t")"
  work="build/fuzz/corpus/$name"
  mkdir -p "$work"
  local seeds=()
  seed_dir="$(find libs programs tools -type d -path "*/fuzz/corpus/${name#fuzz_}" 2>/dev/null | head -1)"
  [ -n "$seed_dir" ] && seeds+=("$seed_dir")
  if "$t" -max_total_time="$seconds" -print_final_stats=0 "$work" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name ok ($(grep -c '^#' "build/fuzz/$name.log" || true) status lines)"
  else
    echo "fuzz: $name FAILED, tail of build/fuzz/$name.log:"
    tail -40 "build/fuzz/$name.log"
    return 1
  fi
}

failed=0
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
