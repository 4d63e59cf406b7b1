// Plays the user against a program's desktop-control socket (MW_WIN_DESKTOP_SOCKET) through
// tools/desktop-ctl: one request per call, its answer line back.
#pragma once

#include <string>

#include "process.hpp"

namespace mw::e2e {

class DesktopCtl {
 public:
  explicit DesktopCtl(std::string socket) : socket_(std::move(socket)) {}

  // One desktop-ctl request; its answer line.
  std::string ctl(const std::string& request) const {
    Child c({program_path("desktop-ctl"), socket_, request});
    (void)c.wait_exit();
    const auto out = c.lines(Stream::Out);
    return out.empty() ? c.transcript() : out.front();
  }
  // Opens the menu with a right click; its rows as the answer's text.
  std::string open_menu() const {
    if (ctl(R"({"op":"click","mouse":"right"})").find("\"ok\":true") == std::string::npos) return {};
    return ctl(R"({"op":"menu","wait_ms":10000})");
  }
  // Opens the menu and chooses the row `id`; false when the menu lacks it or the choice failed.
  bool choose(int id) const {
    const std::string menu = open_menu();
    if (menu.find("\"id\":" + std::to_string(id) + ",") == std::string::npos) return false;
    return ctl(R"({"op":"choose","id":)" + std::to_string(id) + "}") == R"({"ok":true,"result":true})";
  }

 private:
  std::string socket_;
};

}  // namespace mw::e2e
