# The recipes of scripts/win-deps.sh: which libraries go into the Windows prefix, from which
# Debian source package, after which others, and how each is cross-built. A recipe runs in a
# subshell with SRC (the unpacked sources, which it may change), B (an empty build folder),
# PREFIX, JOBS, HOST, the cross tools in CC/CXX/AR/RANLIB/RC and TOOLCHAIN (a CMake toolchain
# file). Static libraries only; tests, tools and documents are left out wherever a build allows.

# The scheduler starts ready packages in this order: the long builds first, then poppler's
# short prerequisites so that poppler (and curl, after OpenSSL) can start early.
packages=(icu openssl libjpeg-turbo libpng freetype poppler curl openh264 libsodium opus libzip qrencode)

declare -A source_of=(
  [icu]=icu [openssl]=openssl [poppler]=poppler [curl]=curl [openh264]=openh264
  [libsodium]=libsodium [opus]=opus [libjpeg-turbo]=libjpeg-turbo [libzip]=libzip
  [libpng]=libpng1.6 [freetype]=freetype [qrencode]=qrencode
)

declare -A deps_of=(
  [curl]=openssl
  [poppler]="freetype libjpeg-turbo libpng"
)

# The MinGW zlib comes with an import library beside the static one, which CMake would prefer:
# the exported CMake files must not name a zlib1.dll.
cmake_build() {
  cmake -S "$SRC" -B "$B" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include "$@"
  cmake --build "$B" -j "$JOBS"
  cmake --install "$B"
}

configure_build() {
  # Some Debian sources are git snapshots that ship no configure script.
  [ -x "$SRC/configure" ] || (cd "$SRC" && autoreconf -fi)
  (cd "$B" && "$SRC/configure" --host="$HOST" --prefix="$PREFIX" --enable-static --disable-shared \
    CFLAGS="-O2" CXXFLAGS="-O2" "$@")
  make -C "$B" -j "$JOBS"
  make -C "$B" install
}

build_openssl() {
  cd "$SRC"
  ./Configure mingw64 no-shared no-tests --prefix="$PREFIX" --libdir=lib --openssldir="$PREFIX/ssl"
  make -j "$JOBS" build_libs
  make install_dev
}

build_libsodium() {
  # No -fstack-protector: it would need MinGW's libssp at every link.
  configure_build --disable-ssp --disable-dependency-tracking
}

build_opus() {
  # Autotools: the release's CMake files are incomplete. No hardening (stack protector,
  # _FORTIFY_SOURCE): both need MinGW's libssp at every link.
  configure_build --disable-hardening --disable-stack-protector --disable-doc --disable-extra-programs
}

build_openh264() {
  cd "$SRC"
  make -j "$JOBS" OS=mingw_nt ARCH=x86_64 CC="$CC" CXX="$CXX" AR="$AR" PREFIX="$PREFIX" install-static
}

build_libjpeg-turbo() {
  cmake_build -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DCMAKE_ASM_NASM_COMPILER=nasm
}

build_libpng() {
  cmake_build -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON
}

build_qrencode() {
  cmake_build -DWITH_TOOLS=OFF -DWITHOUT_PNG=ON -DWITH_TESTS=OFF
}

build_libzip() {
  # Reading documents needs deflate only: no other codecs, no encryption.
  cmake_build -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF
}

build_curl() {
  cmake_build -DBUILD_CURL_EXE=OFF -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON \
    -DENABLE_MANUAL=OFF -DCURL_STATICLIB=ON -DCURL_USE_LIBPSL=OFF
}

build_freetype() {
  cmake_build -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON \
    -DFT_REQUIRE_ZLIB=ON
}

build_poppler() {
  # The core library only, with its private headers: the program drives PDFDoc with an output
  # device of its own, so no rendering backend, front end, colour management or signing.
  cmake_build -DENABLE_UNSTABLE_API_ABI_HEADERS=ON -DENABLE_UTILS=OFF -DENABLE_CPP=OFF -DENABLE_GLIB=OFF \
    -DENABLE_GOBJECT_INTROSPECTION=OFF -DENABLE_GTK_DOC=OFF -DENABLE_QT5=OFF -DENABLE_QT6=OFF \
    -DENABLE_SPLASH=OFF -DENABLE_BOOST=OFF -DENABLE_LIBOPENJPEG=none -DENABLE_DCTDECODER=libjpeg \
    -DENABLE_LCMS=OFF -DENABLE_LIBCURL=OFF -DENABLE_NSS3=OFF -DENABLE_GPGME=OFF -DENABLE_LIBTIFF=OFF \
    -DENABLE_ZLIB=ON -DENABLE_ZLIB_UNCOMPRESS=OFF -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF \
    -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF -DBUILD_MANUAL_TESTS=OFF -DRUN_GPERF_IF_PRESENT=OFF \
    -DFONT_CONFIGURATION=win32 -DWITH_Cairo=OFF -DWITH_GLIB=OFF -DWITH_NSS3=OFF
  # Its pkg-config file names only itself; a static link needs what it was built with too (the
  # Windows font lookup reads the registry and the shell's folders).
  printf '%s\n' "Requires.private: freetype2 libjpeg libpng zlib" "Libs.private: -lgdi32 -ladvapi32 -lshell32" \
    >>"$PREFIX/lib/pkgconfig/poppler.pc"
}

build_icu() {
  local tools="$B/host" cross="$B/cross" common_flags=(--enable-static --disable-shared --disable-tests
    --disable-samples --disable-extras --disable-icuio --disable-layoutex)
  # The host build only needs the data tools (they link the stub data library), not data.
  # The host tools are built with the host's compiler and archiver (the cross ones are exported),
  # subfolder by subfolder, so the output folders the top-level build would make come first.
  mkdir -p "$tools/lib" "$tools/bin" "$cross"
  (cd "$tools" && env -u AR -u RANLIB -u NM -u STRIP -u RC -u WINDRES CC=gcc CXX=g++ CFLAGS=-O2 CXXFLAGS=-O2 \
    "$SRC/source/configure" "${common_flags[@]}")
  for dir in stubdata common i18n tools; do make -C "$tools/$dir" -j "$JOBS"; done
  make -C "$tools" config/icucross.mk config/icucross.inc
  # Data: the program asks for character properties, case mapping and NFC, which the code
  # carries itself, and for title case, which needs the word break rules. Everything else
  # (locales, collation, converters, dictionaries) is taken out of the archive: megabytes less
  # in every program, and the data step takes seconds instead of minutes.
  local archive
  archive="$(ls "$SRC"/source/data/in/icudt*l.dat)"
  "$tools/bin/icupkg" -l "$archive" | grep -v -x -f "$RECIPES/icu-data-keep.txt" >"$B/data-drop.txt"
  # The word break rules name the dictionaries of the scripts written without spaces, and ICU's
  # data build checks that every named item is there: they stay (3.7 MB of data in all). The
  # cut archive keeps the original's name, which is also the prefix of its items' names.
  "$tools/bin/icupkg" -r "$B/data-drop.txt" "$archive" "$B/$(basename "$archive")"
  mv "$B/$(basename "$archive")" "$archive"
  (cd "$cross" && "$SRC/source/configure" --host="$HOST" "${common_flags[@]}" --disable-tools \
    --with-cross-build="$tools" --with-data-packaging=static --prefix="$PREFIX" CFLAGS=-O2 CXXFLAGS=-O2)
  make -C "$cross" -j "$JOBS"
  make -C "$cross" install
  # MinGW's static ICU archives carry an "s" (libsicuuc.a) that neither its pkg-config files
  # (-licuuc) nor CMake's FindICU look for.
  local lib
  for lib in "$PREFIX"/lib/libsicu*.a; do mv "$lib" "${lib/libsicu/libicu}"; done
}
