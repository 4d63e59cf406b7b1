// A capture target as the JSON object both directions of the app port carry.
#pragma once

#include "mw/base/json.hpp"
#include "mw/link_lines/records.hpp"

namespace mw::link_lines {

// {"kind":...} with "id" (and, when asked, "name") for an application, keys sorted.
void write_target_object(mw::json::Writer& w, const CaptureTarget& target, bool with_name);

// "kind" "desktop" or "current", or "app" with a non-empty string "id" and "name" a string or
// empty; nothing for anything else.
std::optional<CaptureTarget> read_target_object(const mw::json::Value& target);

}  // namespace mw::link_lines
