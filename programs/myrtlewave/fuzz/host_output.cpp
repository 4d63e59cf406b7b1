// The link host's output, cut into reads of any size, through the share's line splitter and
// its status-line handling: nothing may crash; every line is valid UTF-8 without a line end and
// within the cap (three bytes per byte at worst, where bad bytes become U+FFFD); the share keeps
// at most 400 lines and only ever shares under a code of four or more digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link_share.hpp"
#include "mw/base/text.hpp"

namespace {

std::shared_ptr<mw::app::LinkShare> make_share() {
  mw::app::LinkShareServices services;
  services.output = {[](std::string_view) {}, [](std::string_view) {}};
  auto share = mw::app::new_link_share(std::move(services));
  // "no code yet" opens the bridge: port 0 refuses at once, so no input reaches a real listener.
  share->config.app_port = 0;
  return share;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto share = make_share();  // kept across inputs, as one share lives across runs
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string carry;
  for (std::size_t at = 0; at < bytes.size(); at += step)
    for (const auto& line : mw::app::split_lines(carry, bytes.substr(at, step))) {
      if (line.find('\n') != std::string::npos || line.ends_with('\r')) std::abort();
      if (!mw::is_valid_utf8(line) || line.size() > 3 * mw::app::kMaxHostOutputLine) std::abort();
      mw::app::handle_host_line(share, line);
    }
  if (carry.size() > mw::app::kMaxHostOutputLine) std::abort();
  {
    std::lock_guard lock(share->lines_mutex);
    if (share->host_lines.size() > 400) std::abort();
  }
  std::lock_guard lock(share->state_mutex);
  if (const auto* sharing = std::get_if<mw::app::share_state::Sharing>(&share->state)) {
    if (sharing->code.size() < 4) std::abort();
    for (const char c : sharing->code)
      if (c < '0' || c > '9') std::abort();
  }
  return 0;
}
