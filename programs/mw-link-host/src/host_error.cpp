#include "mw/link/host_error.hpp"

namespace mw::link {

std::string HostError::text() const {
  std::string out = message;
  for (const auto& cause : causes) {
    out += ": ";
    out += cause;
  }
  return out;
}

std::string fatal_line(const HostError& error) { return "[host] FATAL: " + error.text(); }

}  // namespace mw::link
