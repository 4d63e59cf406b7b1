// The link host's byte stream, cut into reads of any size, through the line splitter and the
// line parser: nothing may crash; every line handed on is valid UTF-8 without a line end and
// within the cap; every refusal is one of the reader's texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host_line_parse.hpp"
#include "mw/base/text.hpp"

namespace {

bool known_error(std::string_view text) {
  for (std::string_view prefix : {"unknown quality tier: ", "input is not a ScreenInput: ", "key is not a KeyEvent: "})
    if (text.starts_with(prefix)) return true;
  return text == "not a JSON object" || text == "no grant, release, target, input or key" ||
         text == "target is not a share target" || text == "line too long";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size of the reads, so lines and CR LF pairs fall across them.
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  mw::app::HostLineSplitter splitter;
  const auto check = [](std::variant<std::string, mw::app::HostLineError> item) {
    if (const auto* e = std::get_if<mw::app::HostLineError>(&item)) {
      if (!known_error(e->text)) std::abort();
      return;
    }
    const std::string& line = std::get<std::string>(item);
    if (line.empty() || line.back() == '\r' || line.find('\n') != std::string::npos) std::abort();
    if (!mw::is_valid_utf8(line)) std::abort();
    if (line.size() > 3 * mw::app::kMaxHostLine) std::abort();
    const auto parsed = mw::app::parse_host_line(line);
    if (const auto* e = std::get_if<mw::app::HostLineError>(&parsed); e && !known_error(e->text)) std::abort();
  };
  for (std::size_t at = 0; at < bytes.size(); at += step) splitter.feed(bytes.substr(at, step), check);
  splitter.finish(check);
  return 0;
}
