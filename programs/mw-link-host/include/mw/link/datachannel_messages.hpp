// The messages the host sends on a viewer's "actions" channel, and the page's control
// requests. Every message is compact JSON with sorted keys; role, quality, focus and viewers
// are tagged with the receiving viewer by the sender (tag_with_viewer).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "mw/link/app_line.hpp"
#include "mw/link/quality_tier.hpp"

namespace mw::link {

// Longest page message the host reads; longer ones are neither requests nor input.
inline constexpr std::size_t kMaxPageMessage = 16384;

std::string role_message(bool can_control);              // {"canControl":B,"type":"role"}
std::string quality_message(QualityTier tier);           // {"tier":T,"type":"quality"}
std::string focus_message(bool text, bool known);        // {"known":K,"text":T,"type":"focus"}
std::string viewers_message(std::uint64_t count);        // {"count":N,"type":"viewers"}
std::string apps_message(std::span<const AppEntry> list);
std::string foreground_message(std::string_view id, std::string_view name);
std::string target_message(const CaptureTarget& target);
// The ack for one viewer, built with "viewer".
std::string ack_message(const AppLine::Ack& ack, std::uint64_t viewer);

struct ViewerRequest {
  struct Apps {};
  struct Target {
    CaptureTarget target;  // without name
  };
  std::variant<Apps, Target> value;
};

// Nothing when the message is not a control request (it then goes to input translation).
std::optional<ViewerRequest> parse_viewer_request(std::string_view message);

}  // namespace mw::link
