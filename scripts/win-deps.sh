#!/usr/bin/env bash
# The Windows build's libraries: fetches the Debian source packages of the libraries that have
# no Debian MinGW package, cross-builds them with the project's MinGW-w64 toolchain
# (cmake/mingw-w64.cmake) into one static prefix, and prints that prefix's path on stdout.
#
# The prefix is cached under ${XDG_CACHE_HOME:-~/.cache}/myrtlewave/win-deps/<key>/, the key
# being a hash of this script, its recipes (scripts/win-deps/), the toolchain file, the source
# versions the archive actually served and the cross compiler's packages. A warm cache prints the
# path at once; a cold one builds (progress and one line per package on stderr, logs kept for a
# failed package in the cache folder). The build happens in a temporary folder renamed into place
# at the end, so a failed or interrupted build leaves no half prefix.
#
# `scripts/win-deps.sh --smoke` then builds tests/windows/deps_smoke against the prefix, a
# program that links every library and calls each, and runs it under Wine.
#
# Needs the deb-src lines, nasm, autotools and the MinGW zlib that scripts/setup.sh installs.
# Environment: MW_WIN_DEPS_JOBS (compile jobs per package, default nproc),
#              MW_WIN_DEPS_PARALLEL (packages built at once, default max(2, nproc/2)).
set -euo pipefail
# Read whole before running: a checkout during a long build must not change the running script.
{

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
recipes="$here/win-deps"
# shellcheck source=win-deps/recipes.sh
source "$recipes/recipes.sh"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/myrtlewave/win-deps"
jobs="${MW_WIN_DEPS_JOBS:-$(nproc)}"
parallel="${MW_WIN_DEPS_PARALLEL:-$(($(nproc) / 2))}"
((parallel >= 2)) || parallel=2

say() { printf 'win-deps: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

case "${1:-}" in
  "") ;;
  --smoke)
    prefix="$("$here/win-deps.sh")"
    smoke="$(mktemp -d)"
    trap 'rm -rf "$smoke"' EXIT
    cmake -S "$root/tests/windows/deps_smoke" -B "$smoke" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DMW_WIN_DEPS_PREFIX="$prefix" >"$smoke/configure.log" ||
      { cat "$smoke/configure.log" >&2; die "the smoke program did not configure"; }
    cmake --build "$smoke" >&2 || die "the smoke program did not build"
    say "win-deps-smoke.exe: $(stat -c %s "$smoke/win-deps-smoke.exe") bytes; running it under Wine"
    "$root/scripts/wine-run.sh" "$smoke/win-deps-smoke.exe"
    exit
    ;;
  *) die "usage: scripts/win-deps.sh [--smoke]" ;;
esac

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix nasm autoreconf cmake ninja \
  pkg-config dpkg-source; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup.sh"
done
[ -f /usr/x86_64-w64-mingw32/include/zlib.h ] || die "the MinGW zlib is missing: run scripts/setup.sh"

# What the build's output depends on besides the sources: the recipes and the cross toolchain.
recipe_hash() {
  cat "$here/win-deps.sh" "$recipes"/* "$root/cmake/mingw-w64.cmake" | sha256sum | cut -c1-16
}
toolchain_id() {
  dpkg-query -W -f='${Package}=${Version}\n' gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
    mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libz-mingw-w64-dev nasm gcc 2>/dev/null
  x86_64-w64-mingw32-gcc-posix -dumpfullversion
}

# Every version of each source package the archive lists, newest first (one apt-cache call).
declare -A listed
while read -r src version; do
  listed[$src]+="$version"$'\n'
done < <(apt-cache showsrc "${source_of[@]}" 2>/dev/null | awk '/^Package: /{p=$2} /^Version: /{print p, $2}')
listed_versions() {
  printf '%s' "${listed[$1]:-}" | sort -u -V -r
}

mkdir -p "$cache"
recipe="$(recipe_hash)"
toolchain="$(toolchain_id)"
listing=""
for p in "${packages[@]}"; do
  versions="$(listed_versions "${source_of[$p]}" | tr '\n' ' ')"
  [ -n "$versions" ] || die "apt lists no source of ${source_of[$p]}: run scripts/setup.sh (it adds the deb-src lines)"
  listing+="${p}: ${versions}"$'\n'
done
# The archive may list a version it no longer serves, so the key is made of the versions actually
# fetched; the listing only points at the key it led to last time, so a warm run fetches nothing.
listing_key="$(printf '%s\n%s\n%s' "$recipe" "$toolchain" "$listing" | sha256sum | cut -c1-16)"
alias_file="$cache/listing-$listing_key"

warm() {
  [ -f "$alias_file" ] || return 1
  local key
  key="$(cat "$alias_file")"
  [ -f "$cache/$key/win-deps.txt" ] || return 1
  printf '%s\n' "$cache/$key"
}
warm && exit 0

# One cold build at a time; a second caller waits, then finds the cache warm.
exec 9>"$cache/.lock"
flock 9
warm && exit 0

# Fetches a source package into the cache's sources folder and prints "VERSION", or
# "VERSION upstream" when no listed version is served whole but an upstream tarball is (it is
# then built without Debian's patches). Newest first, and a whole Debian source before that.
fetch() {
  local src="$1" v dir
  local -a versions tries
  mapfile -t versions < <(listed_versions "$src")
  for v in "${versions[@]}"; do
    dir="$cache/sources/${src}_$v"
    if [ -f "$dir/.complete" ]; then cat "$dir/.complete"; return 0; fi
  done
  local i try result=""
  for i in "${!versions[@]}"; do
    v="${versions[$i]}"
    try="$(mktemp -d "$cache/sources/.fetch-XXXXXX")"
    tries[$i]="$try"
    if (cd "$try" && apt-get source --download-only -qq "$src=$v" >/dev/null 2>&1); then
      result="$v"
      break
    fi
  done
  if [ -z "$result" ]; then
    # apt keeps the files that did arrive.
    for i in "${!versions[@]}"; do
      try="${tries[$i]}"
      if compgen -G "$try/*.orig.tar.*" >/dev/null; then
        rm -f "$try"/*.dsc "$try"/*.debian.tar.* "$try"/*.diff.gz
        result="${versions[$i]} upstream"
        break
      fi
    done
  fi
  if [ -n "$result" ]; then
    dir="$cache/sources/${src}_${result% upstream}"
    rm -rf "$dir" && mv "$try" "$dir" && echo "$result" >"$dir/.complete"
  fi
  for try in "${tries[@]}"; do rm -rf "$try"; done
  [ -n "$result" ] && echo "$result"
}

mkdir -p "$cache/sources"
declare -A version_of
served=""
for p in "${packages[@]}"; do
  version_of[$p]="$(fetch "${source_of[$p]}")" || die "the archive serves no version of ${source_of[$p]}"
  [[ "${version_of[$p]}" == *upstream ]] &&
    say "${source_of[$p]}: the archive serves only the upstream tarball of ${version_of[$p]% upstream}; building it without Debian's patches"
  served+="${p}=${version_of[$p]}"$'\n'
done
key="$(printf '%s\n%s\n%s' "$recipe" "$toolchain" "$served" | sha256sum | cut -c1-16)"
final="$cache/$key"
if [ -f "$final/win-deps.txt" ]; then
  echo "$key" >"$alias_file"
  printf '%s\n' "$final"
  exit 0
fi

work="$(mktemp -d "$cache/.build-$key-XXXXXX")"
declare -A state started
cleanup() {
  local p
  # Each package builds in a process group of its own (set -m below): end the whole group.
  for p in "${packages[@]}"; do
    [[ "${state[$p]:-}" == running* ]] && kill -- "-${state[$p]#running }" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

PREFIX="$work/prefix"
mkdir -p "$PREFIX" "$work/logs" "$work/done"
export PREFIX JOBS="$jobs" HOST=x86_64-w64-mingw32
export CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix
export AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib RC=x86_64-w64-mingw32-windres
export WINDRES=x86_64-w64-mingw32-windres STRIP=x86_64-w64-mingw32-strip NM=x86_64-w64-mingw32-nm
export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig"
unset PKG_CONFIG_PATH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
# CMake builds use the project's toolchain, told to also search the prefix being built.
export RECIPES="$recipes" TOOLCHAIN="$work/toolchain.cmake"
cat >"$TOOLCHAIN" <<EOF
include("$root/cmake/mingw-w64.cmake")
set(CMAKE_FIND_ROOT_PATH "$PREFIX" /usr/x86_64-w64-mingw32)
set(CMAKE_CROSSCOMPILING_EMULATOR "")
EOF

# Unpacks a package's sources (with Debian's patches where the archive served them).
unpack() {
  local p="$1" dir="$cache/sources/${source_of[$1]}_${version_of[$1]% upstream}" to="$work/src/$1"
  mkdir -p "$work/src"
  if compgen -G "$dir/*.dsc" >/dev/null; then
    dpkg-source --no-check -x "$dir"/*.dsc "$to" >/dev/null
  else
    local tarball
    tarball="$(ls "$dir"/*.orig.tar.* | grep -v -- '-[a-z0-9]*\.tar\.' | head -1)"
    mkdir -p "$to" && tar -xf "$tarball" -C "$to" --strip-components=1
  fi
}

build_one() {
  local p="$1"
  unpack "$p"
  export SRC="$work/src/$p" B="$work/build/$p"
  mkdir -p "$B"
  cd "$B"
  "build_$p"
}

start_time=$SECONDS
say "building ${#packages[@]} packages into $final (${parallel} at a time, -j$jobs; load: $(cut -d' ' -f1-3 /proc/loadavg))"
set -m
for p in "${packages[@]}"; do state[$p]=waiting; done
running=0
# A failed package does not stop the others (one run shows every failure); what needs it is skipped.
while :; do
  # Start whatever is ready, in the list's order.
  for p in "${packages[@]}"; do
    ((running < parallel)) || break
    [ "${state[$p]}" = waiting ] || continue
    ready=1
    for d in ${deps_of[$p]:-}; do
      case "${state[$d]}" in
        done) ;;
        failed | skipped) state[$p]=skipped; say "$p skipped: $d failed"; ready=0; break ;;
        *) ready=0 ;;
      esac
    done
    ((ready)) || continue
    (build_one "$p") >"$work/logs/$p.log" 2>&1 </dev/null &
    state[$p]="running $!"
    started[$p]=$SECONDS
    running=$((running + 1))
  done
  ((running > 0)) || break
  running_pids=()
  for p in "${packages[@]}"; do [[ "${state[$p]}" == running* ]] && running_pids+=("${state[$p]#running }"); done
  finished_pid=""
  status=0
  wait -n -p finished_pid "${running_pids[@]}" || status=$?
  for p in "${packages[@]}"; do
    [ "${state[$p]}" = "running $finished_pid" ] || continue
    running=$((running - 1))
    if ((status == 0)); then
      state[$p]=done
      say "$(printf '%-14s %-28s %4d s' "$p" "${version_of[$p]}" $((SECONDS - started[$p])))"
    else
      state[$p]=failed
      cp "$work/logs/$p.log" "$cache/failed-$p.log"
      tail -n 30 "$cache/failed-$p.log" | sed "s/^/  $p: /" >&2
      say "$p FAILED after $((SECONDS - started[$p])) s (whole log: $cache/failed-$p.log)"
    fi
  done
done
failed=""
for p in "${packages[@]}"; do [ "${state[$p]}" = done ] || failed+=" $p"; done
[ -z "$failed" ] || die "not built:$failed; no prefix was kept"
rm -f "$cache"/failed-*.log

# Static libraries only: no DLLs, no libtool archives, no manuals.
find "$PREFIX" \( -name '*.dll' -o -name '*.dll.a' -o -name '*.la' \) -delete
rm -rf "$PREFIX/share/man" "$PREFIX/share/doc" "$PREFIX/bin"
# The packages wrote the temporary path into their pkg-config and CMake files: point them at the
# place the prefix is renamed to.
grep -rlIF "$PREFIX" "$PREFIX" | while read -r f; do sed -i "s|$PREFIX|$final|g" "$f"; done
{
  echo "# made by scripts/win-deps.sh in $((SECONDS - start_time)) s"
  echo "recipe $recipe"
  echo "$toolchain"
  echo "$served"
} >"$PREFIX/win-deps.txt"
mv -T "$PREFIX" "$final"
echo "$key" >"$alias_file"
say "done in $((SECONDS - start_time)) s"
printf '%s\n' "$final"
exit
}
