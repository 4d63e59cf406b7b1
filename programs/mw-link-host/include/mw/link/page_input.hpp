// The page's pointer and keyboard messages, translated into input lines for the main program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mw::json {
class Value;
}

namespace mw::link {

struct PageInput {
  std::vector<std::string> lines;  // app lines, not yet tagged with the viewer
  std::string request_id;
};

// Nothing when the message is not an input message the host understands.
std::optional<PageInput> translate_page_input(std::string_view message);

// Page key name to key code; exact and case-sensitive.
std::optional<std::uint16_t> dom_keycode(std::string_view name);

// "u" and "v": both finite numbers, each clamped to 0..1.
std::optional<std::pair<double, double>> read_uv(const mw::json::Value& message);
// A finite number, else 0.0; not clamped.
double read_delta(const mw::json::Value& message, std::string_view key);

}  // namespace mw::link
