#!/usr/bin/env bash
# Checks that the Windows stand-in's headers compile beside the Windows SDK, builds everything
# with warnings as errors, runs every test and then the main job (scripts/demo.sh), then the
# Windows build and its Wine test (MW_SKIP_WINDOWS=1 leaves them out), then each fuzz target for
# a bounded time (10 s each). Exits non-zero on the first failure. A test gets a second run before
# it counts as failed (the process and browser tests share a small CI machine under full load), and
# every test that needed it is named at the end, so a flaky test never passes unseen.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

scripts/check-win-headers.sh
# The benchmark programs are left out here (scripts/bench.sh builds them): they test nothing, and
# CI has two cores and an hour.
cmake --preset release -DMW_WERROR=ON -DMW_BENCH=OFF >/dev/null
cmake --build --preset release -j "$jobs"
retried=()
if ! ctest --preset release -j "$jobs" --timeout 300 --output-on-failure; then
  mapfile -t retried < <(sed 's/^[0-9]*://' build/release/Testing/Temporary/LastTestsFailed.log)
  echo "test.sh: running the ${#retried[@]} failed test(s) once more"
  ctest --preset release -j "$jobs" --timeout 300 --rerun-failed --output-on-failure
fi
# Named again at the very end of the run, whatever comes after.
report_retried() {
  if [ ${#retried[@]} -gt 0 ]; then
    echo "test.sh: these tests failed once and passed on their second run:"
    printf '  %s\n' "${retried[@]}"
  fi
}
trap report_retried EXIT

# The main job, as a user runs it, against the build just made (its own build step finds
# everything up to date): it runs from a folder holding only the programs it builds, so one it
# uses but does not build fails here.
bash scripts/demo.sh

# The Windows build (MinGW-w64): myrtlewave.exe, the camera source and their tests under Wine,
# against the release build's phone simulator and ring writer. Its libraries come from
# scripts/win-deps.sh's cache; building that cache from nothing takes about 35 minutes on two
# cores, which with the rest would pass CI's limit there, so on a machine with fewer than four
# cores a cold cache is built only when asked (MW_WIN_DEPS=1) and the stage says it left out.
windows_stage() {
  local cache="${XDG_CACHE_HOME:-$HOME/.cache}/myrtlewave/win-deps"
  if [ "$jobs" -lt 4 ] && [ "${MW_WIN_DEPS:-0}" != 1 ] && ! compgen -G "$cache/*/lib/pkgconfig" >/dev/null; then
    echo "test.sh: LEFT OUT: the Windows build and its Wine tests (no cached Windows libraries, and" \
      "building them on $jobs cores takes about 35 minutes: run scripts/win-deps.sh once, or set MW_WIN_DEPS=1)"
    return
  fi
  cmake --preset windows -DMW_WERROR=ON >/dev/null
  cmake --build --preset windows -j "$jobs"
  ctest --preset windows -j "$jobs" --timeout 600 --output-on-failure
}
if [ "${MW_SKIP_WINDOWS:-0}" != 1 ]; then
  windows_stage
fi

# Each fuzz target runs 10 s here: a smoke run that keeps the whole job inside CI's time on two
# cores; scripts/fuzz.sh alone runs 20 s each, and MW_FUZZ_SECONDS sets any other time.
if [ "${MW_SKIP_FUZZ:-0}" != 1 ]; then
  MW_FUZZ_SECONDS="${MW_FUZZ_SECONDS:-10}" scripts/fuzz.sh
fi
