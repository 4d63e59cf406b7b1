# The Windows build: the main program (myrtlewave.exe) with every library it links, the camera
# source library, the camera host that loads it, and the unit tests that run under Wine.
# mw-win's headers name the real SDK here (mw/win/platform.hpp) and only its Win32 sources are
# compiled. The components are the Linux build's own CMakeLists.txt files: the libraries they
# name (OpenSSL::SSL, PkgConfig::SODIUM, ...) are defined here from the static prefix that
# scripts/win-deps.sh cross-builds, and mw_library takes src/win32/<name>.cpp in place of
# src/<name>.cpp. Their tests stay with the Linux build.
enable_testing()
include(MwHelpers)

set(root ${CMAKE_CURRENT_SOURCE_DIR})
add_compile_definitions(NOMINMAX UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
# Asio's coroutines give some objects more sections than COFF's default allows.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wa,-mbig-obj>)

# ---- the libraries from the static prefix ---------------------------------------------------
set(MW_WIN_DEPS_PREFIX "" CACHE PATH
  "The static prefix of the Windows libraries (empty: ask scripts/win-deps.sh at configure)")
set(deps_prefix "${MW_WIN_DEPS_PREFIX}")
if(NOT deps_prefix)
  # Asked at every configure, so a changed recipe is picked up: a warm cache answers in seconds,
  # a cold one builds first (its progress goes to stderr).
  message(STATUS "Asking scripts/win-deps.sh for the Windows libraries (a cold cache builds them first)")
  execute_process(COMMAND bash ${root}/scripts/win-deps.sh OUTPUT_VARIABLE deps_prefix
    RESULT_VARIABLE deps_result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/win-deps.sh could not provide the Windows libraries (see above)")
  endif()
endif()
include(MwWinDepsPrefix)
mw_use_win_deps_prefix(${deps_prefix})
message(STATUS "Windows libraries: ${deps_prefix}")
find_package(Threads REQUIRED)
# Every library there is static; without these their headers declare imports from DLLs.
add_compile_definitions(CURL_STATICLIB SODIUM_STATIC ZIP_STATIC U_STATIC_IMPLEMENTATION)

# mw_windows_package(<target> <module>): <target>, named as the Linux build's find modules name
# it, from the prefix's pkg-config module.
function(mw_windows_package target module)
  string(MAKE_C_IDENTIFIER "MW_WIN_${module}" prefix)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(${target} INTERFACE PkgConfig::${prefix})
endfunction()
mw_windows_package(OpenSSL::Crypto libcrypto)
mw_windows_package(OpenSSL::SSL libssl)
mw_windows_package(ICU::uc icu-uc)
mw_windows_package(ICU::i18n icu-i18n)
# libcurl's module names OpenSSL's archives by path in one flat list, which the link line's
# de-duplication leaves before libcurl: an archive of its own with what it needs after it.
add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES IMPORTED_LOCATION ${deps_prefix}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${deps_prefix}/include
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;/usr/x86_64-w64-mingw32/lib/libz.a;ws2_32;crypt32;bcrypt;advapi32;wldap32;winmm")
# The ones the Linux build takes from pkg-config already, under the same names.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET GLOBAL openh264)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET GLOBAL opus)
# Debian's Opus sources build with _FORTIFY_SOURCE whatever configure is told: its checked
# copies come from GCC's libssp.
set_property(TARGET PkgConfig::OPUS APPEND PROPERTY INTERFACE_LINK_LIBRARIES ssp)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)

# fmt from Debian's headers in header-only mode; only fmt's own folder is put on the include
# path, never the host's /usr/include.
set(fmt_dir ${CMAKE_BINARY_DIR}/fmt-include)
file(MAKE_DIRECTORY ${fmt_dir})
file(CREATE_LINK /usr/include/fmt ${fmt_dir}/fmt SYMBOLIC)
add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${fmt_dir})
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS fmt_header_only)

# Boost is header-only here too (Asio compiled once in mw-base, as on Linux); only its own
# folder goes on the include path, as fmt's.
set(boost_dir ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_dir})
file(CREATE_LINK /usr/include/boost ${boost_dir}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${boost_dir})

# The tray icon and the phone app's QR code are drawn with Cairo by two small programs when the
# Linux build runs; this build takes their headers from a Linux build tree.
set(MW_HOST_BUILD_DIR ${root}/build/release CACHE PATH
  "A Linux build tree of this source (for the headers its build step draws)")

# mw-win: the layer's Win32 side.
file(GLOB win_sources CONFIGURE_DEPENDS ${root}/libs/mw-win/src/win32/*.cpp)
# command_line.cpp is the C runtime's argument rules, the same on both sides.
add_library(mw_win STATIC ${win_sources} ${root}/libs/mw-win/src/guid.cpp
  ${root}/libs/mw-win/src/command_line.cpp)
target_include_directories(mw_win PUBLIC ${root}/libs/mw-win/include)
# mw-base below it: the owner-only descriptor its file helpers use too.
target_link_libraries(mw_win PUBLIC mw_base mfplat mfuuid ole32 oleaut32 advapi32 wtsapi32 shell32 user32 gdi32 dwmapi winmm uuid bcrypt
  iphlpapi ws2_32)
mw_warnings(mw_win)
add_library(mw::win ALIAS mw_win)

# Every library the main program links, and the program itself (build/windows/bin).
foreach(component mw-base mw-protocol mw-net mw-discovery mw-audio mw-loopback mw-vmic mw-os
    mw-input mw-agent-tools mw-mirror mw-link-lines mw-vcam mw-record mw-render virtual-display)
  add_subdirectory(${root}/libs/${component} ${CMAKE_BINARY_DIR}/libs/${component})
endforeach()
add_subdirectory(${root}/programs/myrtlewave ${CMAKE_BINARY_DIR}/programs/myrtlewave)
# What the Windows sides need of the system: Winsock for Asio, the security calls for the
# owner-only descriptor.
target_link_libraries(mw_asio PUBLIC ws2_32 mswsock)
target_link_libraries(mw_base PUBLIC advapi32)

# The camera source library: the same sources as on Linux, compiled once for both the library
# and the static copy the tests link; the exports come from a definition file (no decoration,
# exactly the four entry points).
set(vcam_dir ${root}/programs/mw_vcam_source)
file(GLOB vcam_source_sources CONFIGURE_DEPENDS ${vcam_dir}/src/*.cpp)
add_library(mw_vcam_source_objects OBJECT ${vcam_source_sources})
target_include_directories(mw_vcam_source_objects PUBLIC ${vcam_dir}/include)
target_link_libraries(mw_vcam_source_objects PUBLIC mw::vcam mw::win fmt::fmt)
mw_warnings(mw_vcam_source_objects)
add_library(mw_vcam_source_core STATIC $<TARGET_OBJECTS:mw_vcam_source_objects>)
target_include_directories(mw_vcam_source_core PUBLIC ${vcam_dir}/include)
target_link_libraries(mw_vcam_source_core PUBLIC mw::vcam mw::win fmt::fmt)
add_library(mw_vcam_source SHARED $<TARGET_OBJECTS:mw_vcam_source_objects> ${vcam_dir}/exports.def)
target_link_libraries(mw_vcam_source PRIVATE mw::vcam mw::win fmt::fmt)
set_target_properties(mw_vcam_source PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY
  ${CMAKE_BINARY_DIR}/bin)

# The camera host.
add_executable(camera-host ${root}/tools/camera-host/src/main.cpp
  ${root}/tools/camera-host/src/host_windows.cpp)
target_include_directories(camera-host PRIVATE ${root}/tools/frame-stamp/include)
target_link_libraries(camera-host PRIVATE mw::win fmt::fmt)
mw_warnings(camera-host)
set_target_properties(camera-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(camera-host mw_vcam_source)

# The per-sample timing probe (bench/vcam_wine.sh compares it with the Linux build's).
add_executable(ring-read-probe ${root}/tools/ring-read-probe/src/main.cpp)
target_link_libraries(ring-read-probe PRIVATE mw::vcam)
mw_warnings(ring-read-probe)
set_target_properties(ring-read-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The unit tests that need no scripted machine, built against Debian's googletest sources and
# run under Wine beside their Linux runs. Their test hooks are the Windows side's few.
set(gtest_disable_pthreads ON CACHE BOOL "googletest's own threads are not needed here" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
file(GLOB win_testing_sources CONFIGURE_DEPENDS ${root}/libs/mw-win/testing/src/win32/*.cpp)
add_library(mw_win_testing STATIC ${win_testing_sources})
target_include_directories(mw_win_testing PUBLIC ${root}/libs/mw-win/testing/win32/include)
target_link_libraries(mw_win_testing PUBLIC mw::win)
mw_warnings(mw_win_testing)
# The camera source's tests here are those that hold against a real Media Foundation; the ones
# that script the stand-in (source_scripted_test.cpp) stay with the Linux build.
add_executable(mw_vcam_tests ${root}/libs/mw-vcam/tests/frame_ring_test.cpp
  ${vcam_dir}/tests/entry_points_test.cpp ${vcam_dir}/tests/build_test.cpp
  ${vcam_dir}/tests/source_stream_test.cpp)
target_include_directories(mw_vcam_tests PRIVATE ${root}/libs/mw-vcam/tests)
target_link_libraries(mw_vcam_tests PRIVATE mw_vcam_source_core mw::vcam mw_win_testing gmock_main)
mw_warnings(mw_vcam_tests)

# The layer's Windows side against the real API (with mw-base's file helpers, which sit on it):
# the test program and the child it starts, side by side so the tests find it.
file(GLOB win32_test_sources CONFIGURE_DEPENDS ${root}/libs/mw-win/tests/win32/*_test.cpp)
add_executable(mw_win32_tests ${win32_test_sources} ${root}/libs/mw-base/tests/win32/files_test.cpp)
target_link_libraries(mw_win32_tests PRIVATE mw_base mw::win mw_win_testing gmock_main)
mw_warnings(mw_win32_tests)
add_executable(mw-win32-child ${root}/libs/mw-win/tests/win32/child.cpp)
target_link_options(mw-win32-child PRIVATE -municode)
mw_warnings(mw-win32-child)
set_target_properties(mw_win32_tests mw-win32-child PROPERTIES RUNTIME_OUTPUT_DIRECTORY
  ${CMAKE_BINARY_DIR}/tests-bin)
add_dependencies(mw_win32_tests mw-win32-child)

if(EXISTS ${root}/tests/windows/CMakeLists.txt)
  add_subdirectory(${root}/tests/windows ${CMAKE_BINARY_DIR}/tests-windows)
endif()
