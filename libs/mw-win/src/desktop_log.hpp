#pragma once
#include <nlohmann/json.hpp>
#include <string_view>
namespace mw::win::detail {
// Appends {"call": call, ...fields} as one line to desktop-log.jsonl in the stand-in root
// (created owner-only on first use; a failure to write is ignored: the log is for tests).
void append_desktop_log(std::string_view call, nlohmann::json fields);
}
