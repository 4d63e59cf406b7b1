// The frames the stand-in signalling service sends to a host, built compact with sorted keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/base/json.hpp"

namespace mw::tools {

// One relay server handed to the room ("turn" member of "hosted" and "turn" frames).
struct TurnEntry {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

std::string hosted_frame(std::string_view code, const std::optional<TurnEntry>& turn);
std::string viewer_joined_frame(std::uint64_t id);
std::string viewer_left_frame(std::uint64_t id);
std::string credential_joined_frame(std::uint64_t id, std::string_view credential);
// payload == nullptr leaves "payload" out (a malformed offer on purpose).
std::string offer_frame(std::uint64_t viewer, const mw::json::Value* payload, bool relay);
std::string ice_frame(std::uint64_t viewer, std::string_view candidate);
std::string auth_frame(std::uint64_t viewer, const mw::json::Value& payload);
std::string turn_frame(const TurnEntry& turn);
std::string closed_frame();
std::string error_frame(std::string_view reason);

// A browser-like receive-only offer (H.264 video, Opus audio, one data channel section).
std::string_view sample_offer_sdp();

// "a,b,c" split at commas (empty pieces kept, as a service may send them).
std::vector<std::string> split_commas(std::string_view text);

}  // namespace mw::tools
