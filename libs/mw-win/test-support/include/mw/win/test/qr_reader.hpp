// What a phone's camera would read from a picture: the text of the QR code in a PNG file, as
// zbarimg decodes it (trailing line feeds removed); a text in parentheses when it cannot run.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace mw::win::test {

inline std::string read_qr_code(const std::filesystem::path& png) {
  const std::string command = "zbarimg --quiet --raw '" + png.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "(zbarimg failed)";
  std::string out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace mw::win::test
