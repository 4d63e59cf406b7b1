# Builds the served viewer page: index.html with the pure-logic module inlined as a classic
# script and the local TURN password filled in, written as HTML (for browser tests) and as a
# C++ source holding the bytes.
#   cmake -DPAGE=index.html -DCORE=viewer-core.mjs -DTURN_PASSWORD=... -DOUT_HTML=... -DOUT_CPP=...
#         -P EmbedPage.cmake
foreach(var PAGE CORE TURN_PASSWORD OUT_HTML OUT_CPP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedPage: ${var} is not set")
  endif()
endforeach()

# The password lands inside a script string; keep it to characters that need no escaping.
if(NOT TURN_PASSWORD MATCHES "^[A-Za-z0-9._~+-]+$")
  message(FATAL_ERROR "EmbedPage: the viewer TURN password may hold only letters, digits and ._~+-")
endif()

file(READ "${PAGE}" page)
file(READ "${CORE}" core)

string(FIND "${core}" "</script" bad)
if(NOT bad EQUAL -1)
  message(FATAL_ERROR "EmbedPage: ${CORE} contains </script and cannot be inlined")
endif()
# The module's exports become plain declarations of the page's classic script.
string(REGEX REPLACE "(^|\n)export " "\\1" core "${core}")

string(FIND "${page}" "<!--VIEWER_CORE-->" at)
if(at EQUAL -1)
  message(FATAL_ERROR "EmbedPage: ${PAGE} has no <!--VIEWER_CORE--> marker")
endif()
string(REPLACE "<!--VIEWER_CORE-->" "<script>\n\"use strict\";\n${core}</script>" page "${page}")
string(REPLACE "@MW_VIEWER_TURN_PASSWORD@" "${TURN_PASSWORD}" page "${page}")

file(WRITE "${OUT_HTML}.tmp" "${page}")
file(RENAME "${OUT_HTML}.tmp" "${OUT_HTML}")

file(READ "${OUT_HTML}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT_CPP}.tmp"
"// Generated from programs/mw-link-host/web by cmake/EmbedPage.cmake; do not edit.
#include \"mw/link/viewer_page.hpp\"

namespace mw::link {
namespace {
constexpr unsigned char kViewerPage[${size}] = {
${bytes}
};
}  // namespace

std::string_view viewer_page() {
  return {reinterpret_cast<const char*>(kViewerPage), sizeof kViewerPage};
}

}  // namespace mw::link
")
file(RENAME "${OUT_CPP}.tmp" "${OUT_CPP}")
