// Diagnostic lines of the phone connection: one line each on standard error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace mw::net::detail {

inline void log_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // One write per line, so lines of concurrent tasks never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace mw::net::detail
