// The link host's output, cut into reads of any size, through the share's line splitter and the
// reading of its status lines: nothing may crash; every line is valid UTF-8 without a line end
// and within the cap (three bytes per byte at worst, where bad bytes become U+FFFD); the kept
// line list never passes 400 lines; a share code is four or more digits, from a line that is
// exactly "code=" and the code, and a listed viewer's id fits the tray's 32 bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host_output.hpp"
#include "mw/base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static std::vector<std::string> kept;  // kept across inputs, as one share lives across runs
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string carry;
  for (std::size_t at = 0; at < bytes.size(); at += step)
    for (const auto& line : mw::app::split_lines(carry, bytes.substr(at, step))) {
      if (line.find('\n') != std::string::npos || line.ends_with('\r')) std::abort();
      if (!mw::is_valid_utf8(line) || line.size() > 3 * mw::app::kMaxHostOutputLine) std::abort();
      const auto reading = mw::app::read_host_output_line(line);
      if (!std::holds_alternative<mw::app::host_output::Viewers>(reading) &&
          !std::holds_alternative<mw::app::host_output::Quality>(reading))
        mw::app::keep_host_line(kept, line);
      if (const auto* code = std::get_if<mw::app::host_output::Code>(&reading)) {
        // Only the host's own line gives a code: the whole line is "code=" and the digits.
        if (code->code.size() < 4 || line != "code=" + code->code) std::abort();
        for (const char c : code->code)
          if (c < '0' || c > '9') std::abort();
      }
      if (const auto* viewers = std::get_if<mw::app::host_output::Viewers>(&reading))
        for (const auto& v : viewers->list)
          if (v.viewer > 0xffffffffu) std::abort();
    }
  if (carry.size() > mw::app::kMaxHostOutputLine) std::abort();
  if (kept.size() > mw::app::kKeptHostLines) std::abort();
  return 0;
}
