#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a fresh Debian 12 machine.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config clang-16 libclang-rt-16-dev
  git python3 iproute2 procps util-linux
  # the Windows stand-in's headers are compiled beside the real Windows SDK (check-win-headers.sh)
  g++-mingw-w64-x86-64-posix
  # the Windows build (the windows preset) and its tests under Wine; googletest's sources are
  # cross-built for the Windows test runner
  mingw-w64-x86-64-dev wine64 googletest
  # scripts/win-deps.sh: cross-builds the Windows libraries from Debian's source packages
  dpkg-dev nasm autoconf automake libtool libz-mingw-w64-dev
  # testing and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libboost1.81-dev nlohmann-json3-dev libfmt-dev libicu-dev libssl-dev libsodium-dev
  libopenh264-dev libopus-dev libcurl4-openssl-dev
  libqrencode-dev libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libpoppler-cpp-dev libpoppler-private-dev libzip-dev
  libcairo2-dev libpango1.0-dev fonts-noto-cjk libfontconfig-dev zbar-tools
  # WebRTC for the link host
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  libnice-dev
  # test peers: media probing, TURN relay, browser
  ffmpeg coturn chromium poppler-utils qpdf
  # the updater's test key pair and the update server's certificate
  openssl
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# scripts/win-deps.sh fetches source packages: add the deb-src twin of each archive apt uses.
updated=0
src_list=/etc/apt/sources.list.d/myrtlewave-src
if [ ! -f "$src_list.sources" ] && [ ! -f "$src_list.list" ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list.sources" >/dev/null
    updated=2
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | $SUDO tee "$src_list.list" >/dev/null
    updated=2
  else
    echo "setup: no apt archive list found; scripts/win-deps.sh will not find source packages" >&2
  fi
  if [ "$updated" = 2 ]; then
    $SUDO apt-get update -qq
    updated=1
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  [ "$updated" = 1 ] || $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Browser driver for the viewer page tests (never a browser download: Debian's chromium is used).
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$root/tests/browser/package.json" ] && [ ! -d "$root/tests/browser/node_modules/playwright-core" ]; then
  (cd "$root/tests/browser" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent)
fi
echo "setup: done"
