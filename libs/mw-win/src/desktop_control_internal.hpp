// Internal: the desktop-control server's start, from the first window this process creates.
#pragma once

#include <string>

namespace mw::win::detail {

// Starts the server when MW_WIN_DESKTOP_SOCKET is set; later calls do nothing.
void start_desktop_control_once();

}  // namespace mw::win::detail
