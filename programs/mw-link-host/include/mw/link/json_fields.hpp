// Lenient readers of single JSON members, shared by the app-port and page-message readers.
#pragma once

#include "mw/link_lines/json_members.hpp"

namespace mw::link {

using link_lines::bool_or_false;
using link_lines::non_negative_integer;
using link_lines::string_or_empty;

}  // namespace mw::link
