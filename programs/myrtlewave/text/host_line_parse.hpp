// The link host's lines on the share bridge as the main program reads them: the records, the
// reader and the splitter are the line library's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "mw/link_lines/host_lines.hpp"
#include "mw/mirror/link_encoder.hpp"

namespace mw::app {

// The share's tier and target are the encoder library's, which are the lines' own.
using mirror::CaptureTarget;
using mirror::QualityTier;

using link_lines::ViewerId;
namespace host_line = link_lines::host_line;
using link_lines::HostLine;
using link_lines::HostLineError;
using link_lines::HostLineSplitter;
using link_lines::kMaxHostLine;

// One line, without its line end.
inline std::variant<HostLine, HostLineError> parse_host_line(std::string_view line) {
  return link_lines::read_host_line(line);
}

}  // namespace mw::app
