# Precompiled headers. Nearly every source parses the same standard library, fmt, Asio and
# GoogleTest headers (a few seconds each for the Asio ones), so the targets that opt in
# (mw_component, mw_tests) share one precompiled header per kind of compile instead of parsing
# them again in every file.
#
# A precompiled header is only valid for compiles with the same flags that shape its content:
# position-independent code (-fPIC for libraries, -fPIE for executables) and the macros that
# its headers read (Asio's separate compilation, fmt's shared build, GoogleTest's threading,
# and _REENTRANT, which -pthread from some pkg-config flags defines and others lack: every user
# compiles with -pthread, which changes nothing else on glibc).
# So there are four carriers: {library, test} x {with Asio, without}. Which one a target gets
# is decided once the whole tree is configured, from whether mw::asio's usage requirements
# reach the target. Set MW_PCH=OFF to build without them (e.g. to check a file's own includes).
#
# On by default with clang only (the fuzz build). GCC 12 inlines differently when the headers
# come from a precompiled header, and some of its -O2 false positives in inlined std::string
# code (-Warray-bounds in char_traits::copy) then appear in files that build cleanly without
# one; with warnings as errors that fails the build. Try it with -DMW_PCH=ON.
include_guard(GLOBAL)
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(mw_pch_default ON)
else()
  set(mw_pch_default OFF)
endif()
option(MW_PCH "Precompile the common heavy headers" ${mw_pch_default})
if(MW_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  # ccache only caches compiles that use a precompiled header when told these differences are
  # harmless; without them every such compile would miss.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros
    ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

set(MW_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <expected> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <span>
  <string> <string_view> <system_error> <thread> <utility> <variant> <vector>)
set(MW_PCH_ASIO_HEADERS
  <fmt/format.h>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp>
  <boost/asio/ip/udp.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>)
set(MW_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# mw_precompile(<target> [TESTS]): give the target the shared precompiled header that fits it.
function(mw_precompile target)
  if(NOT MW_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(ARG_TESTS)
    set_property(GLOBAL APPEND PROPERTY MW_PCH_TEST_TARGETS ${target})
  else()
    set_property(GLOBAL APPEND PROPERTY MW_PCH_LIBRARY_TARGETS ${target})
  endif()
endfunction()

# True when the compile usage requirements of mw_asio reach <target>: through its own link
# libraries, then only through public links (a private dependency's $<LINK_ONLY:...> brings no
# macros).
function(_mw_pch_uses_asio target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  set(found FALSE)
  while(pending)
    list(POP_FRONT pending item)
    if(NOT item OR item MATCHES "^\\$<LINK_ONLY:" OR NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(real ${item} ALIASED_TARGET)
    if(real)
      set(item ${real})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item STREQUAL "mw_asio")
      set(found TRUE)
      break()
    endif()
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND pending ${next})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# One carrier: an object library that only compiles the precompiled header, with the flags of
# the targets that reuse it.
function(_mw_pch_carrier name)
  cmake_parse_arguments(ARG "EXECUTABLE;ASIO;TESTS" "" "" ${ARGN})
  if(TARGET ${name})
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/mw-pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Compiles only the precompiled header.\n")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${src})
  set(headers ${MW_PCH_STD_HEADERS})
  if(ARG_ASIO)
    list(APPEND headers ${MW_PCH_ASIO_HEADERS})
    target_link_libraries(${name} PRIVATE mw::asio fmt::fmt)
  endif()
  if(ARG_TESTS)
    list(APPEND headers ${MW_PCH_TEST_HEADERS})
    target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest)
  endif()
  target_precompile_headers(${name} PRIVATE ${headers})
  target_compile_options(${name} PRIVATE -pthread)
  if(ARG_EXECUTABLE)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  mw_warnings(${name})
endfunction()

function(_mw_pch_apply)
  get_property(libraries GLOBAL PROPERTY MW_PCH_LIBRARY_TARGETS)
  get_property(tests GLOBAL PROPERTY MW_PCH_TEST_TARGETS)
  foreach(kind libraries tests)
    foreach(target ${${kind}})
      _mw_pch_uses_asio(${target} asio)
      get_target_property(type ${target} TYPE)
      set(flags)
      set(name mw_pch)
      if(kind STREQUAL "tests")
        list(APPEND flags TESTS)
        string(APPEND name _tests)
      endif()
      if(type STREQUAL "EXECUTABLE")
        list(APPEND flags EXECUTABLE)
        string(APPEND name _exe)
      endif()
      if(asio)
        list(APPEND flags ASIO)
        string(APPEND name _asio)
      endif()
      _mw_pch_carrier(${name} ${flags})
      target_precompile_headers(${target} REUSE_FROM ${name})
      target_compile_options(${target} PRIVATE -pthread)
    endforeach()
  endforeach()
endfunction()
if(MW_PCH)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _mw_pch_apply)
endif()
