#include "mw/link/sdp_checks.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <vector>

#include "mw/base/text.hpp"

namespace mw::link {
namespace {

// Lines split at "\n", a "\r" before it dropped; a last line without "\n" counts.
std::vector<std::string_view> sdp_lines(std::string_view sdp) {
  std::vector<std::string_view> lines;
  while (!sdp.empty()) {
    const auto nl = sdp.find('\n');
    std::string_view line = sdp.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    sdp.remove_prefix(nl + 1);
  }
  return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view first_token(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && is_blank(s[b])) ++b;
  std::size_t e = b;
  while (e < s.size() && !is_blank(s[e])) ++e;
  return s.substr(b, e - b);
}

std::optional<std::uint8_t> parse_pt(std::string_view s) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 127) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// The payload types in the section of `kind` whose rtpmap names `codec` (any ASCII case), in
// rtpmap order, with the fmtp parameters of each.
struct Codec {
  std::uint8_t pt;
  std::string_view fmtp;
};
std::vector<Codec> section_codecs(std::string_view sdp, std::string_view kind,
                                  std::string_view codec) {
  std::vector<Codec> found;
  std::vector<std::pair<std::uint8_t, std::string_view>> fmtps;
  bool inside = false;
  for (auto line : sdp_lines(sdp)) {
    if (line.starts_with("m=")) {
      inside = first_token(line.substr(2)) == kind;
      continue;
    }
    if (!inside) continue;
    for (std::string_view prefix : {std::string_view("a=rtpmap:"), std::string_view("a=fmtp:")}) {
      if (!line.starts_with(prefix)) continue;
      std::string_view rest = line.substr(prefix.size());
      const auto sp = rest.find(' ');
      if (sp == std::string_view::npos) continue;
      auto pt = parse_pt(rest.substr(0, sp));
      if (!pt) continue;
      std::string_view value = rest.substr(sp + 1);
      if (prefix == "a=fmtp:") {
        fmtps.emplace_back(*pt, value);
      } else if (ascii_iequals(first_token(value), codec)) {
        found.push_back({*pt, {}});
      }
    }
  }
  for (auto& c : found) {
    for (const auto& [pt, params] : fmtps) {
      if (pt == c.pt) c.fmtp = params;
    }
  }
  return found;
}

}  // namespace

std::expected<void, std::string> check_answer_codecs(std::string_view sdp) {
  const std::string lower = mw::to_lower(sdp);
  if (lower.find("h264/90000") == std::string::npos)
    return std::unexpected(std::string("the answer negotiates no H.264"));
  for (std::string_view other : {"vp8/90000", "vp9/90000", "av1", "h265/90000", "hevc"}) {
    if (lower.find(other) != std::string::npos)
      return std::unexpected(fmt::format("the answer also lists {}", other));
  }
  return {};
}

bool sdp_section_sends(std::string_view sdp, std::string_view kind) {
  bool inside = false;
  for (auto line : sdp_lines(sdp)) {
    if (line.size() >= 2 && line.starts_with("m=")) {
      inside = first_token(line.substr(2)) == kind;
      continue;
    }
    if (inside && (line == "a=sendonly" || line == "a=sendrecv")) return true;
  }
  return false;
}

bool sdp_has_data_channel(std::string_view sdp) {
  return sdp.find("m=application") != std::string_view::npos &&
         sdp.find("webrtc-datachannel") != std::string_view::npos;
}

std::optional<std::uint8_t> find_h264_payload_type(std::string_view sdp) {
  for (const auto& c : section_codecs(sdp, "video", "H264/90000")) {
    // Parameters are "name=value" pairs separated by ';', possibly with blanks after ';'.
    std::string_view params = c.fmtp;
    while (!params.empty()) {
      const auto semi = params.find(';');
      std::string_view item = params.substr(0, semi);
      while (!item.empty() && is_blank(item.front())) item.remove_prefix(1);
      while (!item.empty() && is_blank(item.back())) item.remove_suffix(1);
      if (item == "packetization-mode=1") return c.pt;
      if (semi == std::string_view::npos) break;
      params.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::uint8_t> find_opus_payload_type(std::string_view sdp) {
  auto codecs = section_codecs(sdp, "audio", "opus/48000/2");
  if (codecs.empty()) codecs = section_codecs(sdp, "audio", "opus/48000");
  if (codecs.empty()) return std::nullopt;
  return codecs.front().pt;
}

std::optional<std::uint8_t> find_header_extension_id(std::string_view sdp, std::string_view kind,
                                                     std::string_view uri) {
  bool inside = false;
  for (auto line : sdp_lines(sdp)) {
    if (line.starts_with("m=")) {
      inside = first_token(line.substr(2)) == kind;
      continue;
    }
    if (!inside || !line.starts_with("a=extmap:")) continue;
    std::string_view rest = line.substr(9);
    const std::string_view id_and_direction = first_token(rest);
    rest.remove_prefix(rest.find(id_and_direction) + id_and_direction.size());
    if (first_token(rest) != uri) continue;
    const std::string_view id = id_and_direction.substr(0, id_and_direction.find('/'));
    auto value = parse_pt(id);
    if (value && *value >= 1 && *value <= 14) return value;
  }
  return std::nullopt;
}

}  // namespace mw::link
