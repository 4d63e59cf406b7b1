# mw_use_win_deps_prefix(<prefix>): find packages and pkg-config modules in the static prefix
# that scripts/win-deps.sh cross-builds, linking statically. A macro: it sets the caller's
# find variables.
macro(mw_use_win_deps_prefix prefix)
  if(NOT IS_DIRECTORY "${prefix}/lib/pkgconfig")
    message(FATAL_ERROR "'${prefix}' is not the prefix scripts/win-deps.sh prints")
  endif()
  # Static archives only: the MinGW zlib's import library must not win over libz.a.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  list(APPEND CMAKE_FIND_ROOT_PATH ${prefix})
  set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
  unset(ENV{PKG_CONFIG_PATH})
  find_package(PkgConfig REQUIRED)
  # Static archives need their own dependencies named too (Libs.private).
  set(PKG_CONFIG_ARGN --static)
endmacro()
