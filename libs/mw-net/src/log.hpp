// Diagnostic lines of the phone connection: one line each on standard error.
#pragma once

#include <cstdio>
#include <functional>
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

namespace mw::net::detail {

// Remote reach's lines go to standard output (one write per line), or to the sink a caller
// gave.
inline void out_line(const std::function<void(std::string_view)>& sink, std::string_view text) {
  if (sink) {
    sink(text);
    return;
  }
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace mw::net::detail
