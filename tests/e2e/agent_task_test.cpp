// The phone assistant's to-do list and the PC's clipboard, end to end: the simulated phone sends
// a list, the real program (with its tray) saves it, copies it, announces it and shows the file;
// then the console and the tray send the PC's clipboard back to the phone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "desktop_ctl.hpp"
#include "mw/base/files.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class MyrtlewaveAssistant : public AppProcessTest {
 protected:
  std::string socket() const { return folder("desktop.sock").string(); }
  // The tray's balloons, once one titled `title` is among them.
  std::string balloon_titled(const std::string& title) const {
    std::string balloons;
    for (int i = 0; i < 200; ++i) {
      balloons = DesktopCtl(socket()).ctl(R"({"op":"balloons"})");
      if (balloons.find(title) != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    return balloons;
  }
};

TEST_F(MyrtlewaveAssistant, AToDoListIsSavedCopiedAnnouncedAndShownAndTheClipboardGoesBack) {
  const fs::path json_log = folder("phone.jsonl");
  auto phone = start_phone({"--port", "8765", "--json-log", json_log.string(), "--script",
                            "features,agenttask:Reise ✈:pack|book a taxi:she said: leave at 8"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start_app({"--connect", "127.0.0.1:8765"},
                       {{"MW_WIN_DESKTOP_SOCKET", socket()}, {"LANG", "en_US.UTF-8"}, {"LC_ALL", std::nullopt},
                        {"LC_MESSAGES", std::nullopt}, {"MW_WIN_UI_LANGUAGE", std::nullopt}});

  // The file, named by the time it came, holds the list byte for byte.
  const auto saved = app->wait_line(Stream::Out, "  agent task: 2 item(s) → ");
  ASSERT_TRUE(saved) << app->transcript() << phone->transcript();
  const fs::path path = saved->substr(saved->find("→ ") + std::string("→ ").size());
  EXPECT_EQ(path.parent_path(), folder("USERPROFILE") / "Downloads" / "Myrtlewave");
  EXPECT_TRUE(path.filename().string().starts_with("Myrtlewave-tasks-")) << path;
  EXPECT_EQ(read_file(path).value_or("(none)"), "# Reise ✈\n\n- pack\n- book a taxi\n\n---\n\nshe said: leave at 8\n");
  const std::string balloons = balloon_titled("To-dos received");
  EXPECT_NE(balloons.find(R"({"text":"Reise ✈","title":"To-dos received"})"), std::string::npos) << balloons;

  // The PC's clipboard now holds the list, which the console and the tray (its row is live once
  // the phone reported its features) send back.
  app->send_line("clipboard");
  EXPECT_TRUE(app->wait_line(Stream::Out, "  → sent clipboard to iPhone (20 chars)")) << app->transcript();
  EXPECT_TRUE(phone->wait_line(Stream::Out, "clipboard from PC: 20 chars: - pack\\x0A- book a taxi"))
      << phone->transcript();
  ASSERT_TRUE(DesktopCtl(socket()).choose(111));
  const auto first = app->find(Stream::Out, "  → sent clipboard to iPhone (20 chars)");
  ASSERT_TRUE(first);
  EXPECT_TRUE(app->find(Stream::Out, "  → sent clipboard to iPhone (20 chars)", *first + 1)) << app->transcript();
  const auto got = phone->find(Stream::Out, "clipboard from PC: ");
  ASSERT_TRUE(got);
  ASSERT_TRUE(phone->find(Stream::Out, "clipboard from PC: ", *got + 1)) << phone->transcript();

  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
  std::vector<json> clipboards;
  for (const json& line : read_jsonl(json_log))
    if (line["kind"] == "ClipboardSet") clipboards.push_back(line["body"]);
  EXPECT_EQ(clipboards, std::vector<json>(2, json{{"text", "- pack\n- book a taxi"}}));
  // The list was shown selected in its folder, never opened.
  std::vector<json> shell;
  for (const json& line : read_jsonl(stand_in_root() / "desktop-log.jsonl"))
    if (line["call"] == "shell_execute") shell.push_back({line["file"], line["parameters"]});
  EXPECT_EQ(shell, (std::vector<json>{{"explorer.exe", "/select,\"" + path.string() + "\""}}));
}

}  // namespace
}  // namespace mw::e2e
