// Status lines that the room, the quality task and the viewers' channel tasks share; the main
// program reads some of them, so they are written where it reads them.
#pragma once

#include "mw/link_lines/status_lines.hpp"

namespace mw::link {

using link_lines::format_adapt_window;
using link_lines::format_channel_line;
using link_lines::format_grant_line;
using link_lines::format_quality_line;
using link_lines::format_viewer_list;
using link_lines::ViewerControl;

}  // namespace mw::link
