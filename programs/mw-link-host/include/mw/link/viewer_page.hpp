// The viewer page as served: one HTML document with its style and script inline, built from
// programs/mw-link-host/web at compile time.
#pragma once

#include <string_view>

namespace mw::link {

// The page's bytes, for the life of the program.
std::string_view viewer_page();

}  // namespace mw::link
