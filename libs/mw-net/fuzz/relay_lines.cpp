// A relay's bytes through the line reader and every line through the PORT, challenge, host and
// port parsers: nothing may crash, and what they accept must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mw/base/text.hpp"
#include "mw/net/rendezvous.hpp"

namespace {

void check_line(std::string_view line, bool from_reader) {
  using namespace mw::net;
  if (!mw::is_valid_utf8(line)) std::abort();
  // Each kept byte becomes at most the three bytes of U+FFFD.
  if (from_reader && line.size() > 3 * kRelayLineLimit) std::abort();
  if (auto port = parse_port_reply(line)) {
    if (mw::trim_white_space(line).substr(0, 5) != "PORT ") std::abort();
  }
  if (auto challenge = parse_challenge(line)) {
    if (challenge->size() + 10 != line.size()) std::abort();
  }
  if (auto n = parse_port_number(line); n && line.find_first_not_of("+0123456789") != std::string_view::npos)
    std::abort();
  const std::string host = url_host(line);
  if (host.size() > line.size()) std::abort();
  if (host.find('/') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mw::net::RelayLineReader reader;
  std::size_t pending = 0;
  for (std::size_t i = 0; i < size; ++i) {
    switch (reader.feed(data[i])) {
      case mw::net::RelayLineReader::Outcome::Line:
        check_line(reader.line(), true);
        pending = 0;
        break;
      case mw::net::RelayLineReader::Outcome::TooLong: pending = 0; break;
      case mw::net::RelayLineReader::Outcome::More:
        if (data[i] != '\r' && ++pending > mw::net::kRelayLineLimit) std::abort();
        break;
    }
  }
  check_line(mw::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size)), false);
  return 0;
}
