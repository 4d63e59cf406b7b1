#!/usr/bin/env bash
# The Windows stand-in's public headers (and its testing headers) must compile beside the real
# Windows SDK, so that a Windows build can put the real API next to them without renaming
# anything in the feature code. Each header is compiled with MinGW-w64 after <windows.h> and the
# SDK headers that declare what our headers mirror; then every identifier of our headers is
# checked against the SDK's macro names, which also catches a clash that happens to compile
# (a function-like macro's name used without a call, for instance).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/libs/mw-win"

cxx=""
for c in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$c" >/dev/null 2>&1; then cxx="$c"; break; fi
done
if [ -z "$cxx" ]; then
  echo "check-win-headers: no MinGW-w64 C++ compiler (scripts/setup.sh installs g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Every real Windows build of ours defines NOMINMAX; Winsock 2 comes before <windows.h>.
cat >"$work/sdk.hpp" <<'EOF'
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mferror.h>
#include <ks.h>
#include <ksmedia.h>
#include <shellapi.h>
#include <shlobj.h>
#include <iphlpapi.h>
#include <winreg.h>
#include <bcrypt.h>
EOF

headers=(include/mw/win/*.hpp testing/include/mw/win/testing.hpp testing/include/mw/win/testing/*.hpp)
# The stand-in's own declarations are what is checked here: under a Windows compiler the
# headers would otherwise name the real SDK (mw/win/platform.hpp); the Windows build compiles
# that side.
flags=(-std=c++23 -Wall -Wextra -Werror -DMW_WIN_CHECK_STAND_IN)

# The SDK is parsed once, as a precompiled header that every translation unit below starts with.
"$cxx" "${flags[@]}" -x c++-header "$work/sdk.hpp" -o "$work/sdk.hpp.gch"

# 1. Each header on its own, after the SDK.
compile() {
  local h="$1" tu
  tu="$work/$(echo "$h" | tr '/' '_').cpp"
  printf '#include "%s"\n#include "%s"\n' "$work/sdk.hpp" "$root/libs/mw-win/$h" >"$tu"
  "$cxx" "${flags[@]}" -fsyntax-only -Iinclude -Itesting/include "$tu" 2>&1 ||
    echo "check-win-headers: $h does not compile beside the Windows SDK"
}
export -f compile
export cxx work root
export flags_text="${flags[*]}"
failed="$(printf '%s\n' "${headers[@]}" | xargs -P "$(nproc)" -I{} bash -c 'flags=($flags_text); compile "$1"' _ {})"

# 2. No identifier of ours is an SDK macro. COM method names stay as the SDK spells them:
# the SDK's own interface declares them under the same macro, so both sides turn alike.
# _WIN32 (the compiler's) and our own switch are tested where the layer picks its side.
allowed='^(GetObject|_WIN32|MW_WIN_CHECK_STAND_IN)$'
"$cxx" "${flags[@]}" -E -dM -x c++ "$work/sdk.hpp" | awk '$1 == "#define" { n = $2; sub(/\(.*/, "", n); print n }' |
  sort -u >"$work/macros"
for h in "${headers[@]}"; do
  # Comments out (the preprocessor, without expanding anything), then string and character
  # literals out, then the identifiers.
  "$cxx" -std=c++23 -fpreprocessed -dD -E -P -x c++ "$h" 2>/dev/null |
    sed -E 's/"([^"\\]|\\.)*"//g; s/'"'"'([^'"'"'\\]|\\.)*'"'"'//g' |
    grep -oE '\b[A-Za-z_][A-Za-z0-9_]*\b' | sort -u >"$work/ids"
  clash="$(comm -12 "$work/macros" "$work/ids" | grep -vE "$allowed" || true)"
  if [ -n "$clash" ]; then
    failed+=$'\n'"check-win-headers: $h names Windows SDK macros: $(echo $clash)"
  fi
done

if [ -n "$(echo "$failed" | tr -d '[:space:]')" ]; then
  echo "$failed" | sed '/^$/d' >&2
  exit 1
fi
echo "check-win-headers: ${#headers[@]} headers compile beside the Windows SDK and name none of its macros"
