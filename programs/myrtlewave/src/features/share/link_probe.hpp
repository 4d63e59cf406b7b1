// The link probe: a one-shot self-test of the link host without the screen or the tray. It
// starts the host on two free loopback ports, feeds it about seven seconds of synthetic frames
// from the link encoder over a probe bridge, and reads the host's own report back from its
// output. The pieces that decide are separate so that they can be checked on scripted output.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mw/mirror/link_encoder.hpp"

namespace mw::app {

// A TCP port on 127.0.0.1 that the system handed out a moment ago.
std::optional<std::uint16_t> free_loopback_port();

// "W x H" (split at the first "x" or "X", each side trimmed, an optional "+").
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_probe_size(std::string_view text);
// The probe's tier: exactly "clear" or "smooth", anything else "auto".
mirror::QualityTier probe_tier(const std::optional<std::string>& text);

std::string format_bridge_error(std::string_view error);
// The last three lines (fewer when there are fewer), oldest first.
std::vector<std::string> last_host_lines(const std::vector<std::string>& transcript);

// The test picture for frame `n`: a title band, blocks of "text" and a band that moves 17
// columns a frame. A zero side leaves the buffer empty.
void draw_probe_picture(std::vector<std::uint8_t>& bgra, std::uint32_t width, std::uint32_t height, std::uint64_t n);

// What the host reported about our frames, read from its output.
struct ProbeReport {
  std::optional<std::uint64_t> frames_written;
  std::optional<std::string> profile;
};
void scan_probe_report(const std::vector<std::string>& transcript, ProbeReport& report);
// The host has written (nearly) everything we sent and named its profile: no need to wait on.
bool probe_report_complete(const ProbeReport& report, std::uint64_t frames_sent);

struct ProbeRun {
  std::uint32_t width = 0, height = 0;
  std::uint64_t frames_sent = 0;
  double feeding_seconds = 0;
  ProbeReport report;
  bool host_ended = false;  // before the probe stopped it
  std::size_t replies = 0;
  std::string transcript;  // every host line, joined with "\n"
};
// The pass text, or the failure text.
std::expected<std::string, std::string> probe_verdict(const ProbeRun& run);

// The probe's private folder in the shared temporary folder: made owner-only, never through a
// link, and refused when something else already has the name (another user's folder, a link,
// a file).
std::expected<void, std::string> make_probe_folder(const std::filesystem::path& folder);

// What the probe reads from outside; the program's own by default.
struct LinkProbeServices {
  std::function<std::optional<std::string>(std::string_view)> environment;
  std::function<void(std::string_view)> out;  // the host's echoed lines
  std::function<void(std::string_view)> err;
  std::filesystem::path temp_folder;  // the system's temporary folder
};
LinkProbeServices system_link_probe_services();

std::expected<std::string, std::string> run_link_probe(const std::filesystem::path& host_path,
                                                       const LinkProbeServices& services);

// The host program the probe runs: `given` when it is not empty, else the one a share would
// start (find_link_host, beside this program); none when there is none.
std::optional<std::filesystem::path> link_probe_host(std::string_view given);

}  // namespace mw::app
