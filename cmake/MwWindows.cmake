# The Windows build: the camera source library, the camera host that loads it, and the unit
# tests that run under Wine. mw-win's headers name the real SDK here (mw/win/platform.hpp)
# and only its Win32 sources are compiled.
enable_testing()
include(MwHelpers)

set(root ${CMAKE_CURRENT_SOURCE_DIR})
add_compile_definitions(NOMINMAX UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)

# fmt from Debian's headers in header-only mode; only fmt's own folder is put on the include
# path, never the host's /usr/include.
set(fmt_dir ${CMAKE_BINARY_DIR}/fmt-include)
file(MAKE_DIRECTORY ${fmt_dir})
file(CREATE_LINK /usr/include/fmt ${fmt_dir}/fmt SYMBOLIC)
add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${fmt_dir})
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS fmt_header_only)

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

# mw-base (the scaler and the file helpers' Win32 side) and mw-vcam (the ring reader and writer).
add_library(mw_base STATIC ${root}/libs/mw-base/src/box_scale.cpp ${root}/libs/mw-base/src/win32/files.cpp
  ${root}/libs/mw-base/src/win32/owner_only.cpp ${root}/libs/mw-base/src/file_errors.cpp)
target_include_directories(mw_base PUBLIC ${root}/libs/mw-base/include)
target_link_libraries(mw_base PUBLIC advapi32)
mw_warnings(mw_base)
add_library(mw_vcam STATIC ${root}/libs/mw-vcam/src/ring_reader.cpp ${root}/libs/mw-vcam/src/ring_path.cpp
  ${root}/libs/mw-vcam/src/frame_ring.cpp)
target_include_directories(mw_vcam PUBLIC ${root}/libs/mw-vcam/include)
target_link_libraries(mw_vcam PUBLIC mw_base mw::win PRIVATE fmt::fmt)
mw_warnings(mw_vcam)
add_library(mw::vcam ALIAS mw_vcam)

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

# Libraries whose sources compile for Windows as they are, built as static libraries that no
# program links yet: they prove the sources stay portable. Boost is header-only (only its own
# folder goes on the include path, as fmt's), Asio compiled separately as on Linux; each library
# sees the public headers of the components it includes.
set(boost_dir ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_dir})
file(CREATE_LINK /usr/include/boost ${boost_dir}/boost SYMBOLIC)
add_library(mw_portable_headers INTERFACE)
target_include_directories(mw_portable_headers SYSTEM INTERFACE ${boost_dir})
file(GLOB component_includes LIST_DIRECTORIES true ${root}/libs/*/include)
target_include_directories(mw_portable_headers INTERFACE ${component_includes})
target_compile_definitions(mw_portable_headers INTERFACE BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(mw_portable_headers INTERFACE fmt::fmt)
foreach(component mw-discovery mw-input mw-record mw-render mw-vmic virtual-display)
  string(REPLACE "-" "_" target ${component})
  file(GLOB component_sources CONFIGURE_DEPENDS ${root}/libs/${component}/src/*.cpp)
  add_library(${target} STATIC ${component_sources})
  target_include_directories(${target} PRIVATE ${root}/libs/${component}/src)
  target_link_libraries(${target} PRIVATE mw_portable_headers)
  # Asio's coroutines give some objects more sections than COFF's default allows.
  target_compile_options(${target} PRIVATE -Wa,-mbig-obj)
  mw_warnings(${target})
endforeach()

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
