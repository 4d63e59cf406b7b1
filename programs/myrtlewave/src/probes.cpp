#include "mw/app/probes.hpp"

#include <fmt/format.h>

namespace mw::app {

int display_probe(const PingDisplayDriver& ping, const LoopOutput& output) {
  if (const auto version = ping ? ping() : std::nullopt) {
    output.out(fmt::format("Myrtlewave Display driver present — protocol version {}", *version));
    return 0;
  }
  output.out("Myrtlewave Display driver not found — extended display unavailable.");
  output.out("Install it from the Myrtlewave installer, or see windows/drivers/mw-idd/README.md.");
  return 1;
}

}  // namespace mw::app
