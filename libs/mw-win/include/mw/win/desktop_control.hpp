// The desktop-control socket: when MW_WIN_DESKTOP_SOCKET names a path, the first window this
// process creates also starts a server on that Unix socket (mode 0600) that plays the user on
// this process's windows, one JSON object per line each way, for process tests and the demo
// (tools/desktop-ctl is its client). Requests, by "op":
//   "icons"                       the notification icons: [{"id", "tip"}]
//   "balloons"                    every balloon shown: [{"title", "text"}]
//   "click" with "mouse"          "left", "right", "double" or "right-down" on the first icon
//   "menu" with "wait_ms"         the open popup menu's rows ([{"id","flags","text","items"}]) or null
//   "choose" with "id"            answers the open menu (0: dismissed)
//   "box" with "wait_ms"          the open message box {"text","caption","type"} or null
//   "answer" with "button"        answers the open message box
//   "render" with "what", "path"  a PNG of the open "menu", the open "box" or the "tray"
//                                 (tooltip and the last balloons) written to path
// Every answer is {"ok": true, "result": …} or {"ok": false, "error": text}. While the server
// runs, message boxes stay open until a request answers them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mw::win {

struct DesktopRequest {
  enum class Op { Icons, Balloons, Click, Menu, Choose, Box, Answer, Render } op = Op::Icons;
  std::uint32_t mouse = 0;  // Click: the mouse message
  std::int64_t number = 0;  // Choose: id; Answer: button; Menu, Box: milliseconds to wait (0..60000)
  std::string what;         // Render: "menu", "box" or "tray"
  std::string path;         // Render
};

// Reads one request line; the error says what is wrong with it.
std::expected<DesktopRequest, std::string> parse_desktop_request(std::string_view line);

// Carries one request out on the current machine and returns the answer line (no line end).
std::string answer_desktop_request(std::string_view line);

}  // namespace mw::win
