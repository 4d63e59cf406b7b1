# Every dependency comes from a Debian 12 package installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(GTest REQUIRED)
if(MW_BENCH)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
# Window thumbnails: libjpeg-turbo through the classic libjpeg interface.
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
# WebRTC for the link host: webrtcbin, with libnice for binding ICE to chosen addresses.
pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0
  gstreamer-app-1.0 nice)
