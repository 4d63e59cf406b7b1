#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "mw/base/bytes.hpp"
#include "mw/base/files.hpp"
#include "mw/base/json.hpp"
#include "mw/phone_sim/reply_saver.hpp"
#include "mw/protocol/apps_messages.hpp"

namespace mw::phone_sim {
namespace {

namespace fs = std::filesystem;
using protocol::FrameKind;

class ReplySaverTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  std::string file(const std::string& name) const { return mw::read_file(dir_ / name).value_or("<missing>"); }

  fs::path dir_ = fs::temp_directory_path() / ("phone-sim-saver-" + std::to_string(::getpid()));
};

TEST_F(ReplySaverTest, KeepsBodiesAndTheImagesOfListEntriesUnderNumberedNames) {
  ReplySaver saver(dir_);
  // Icons only on the first and third app: the names keep the entries' positions.
  protocol::AppList apps{{{"pid:1", "One", 1, true, mw::Bytes{0x89, 'P', 'N', 'G'}},
                          {"pid:2", "Two", 2, false, std::nullopt},
                          {"pid:3", "Three", 3, false, mw::Bytes{1, 2, 3}}}};
  const std::string apps_body = mw::json::to_string(apps);
  EXPECT_EQ(saver.save(FrameKind::AppList, mw::as_bytes(apps_body)),
            (std::vector<std::string>{"saved AppList-1.json", "saved AppList-1-icon-1.png",
                                      "saved AppList-1-icon-3.png"}));
  protocol::WindowList windows{{{"7:16", "pid:7", "Seven", "A window", false, 640, 480, mw::Bytes{0xFF, 0xD8}}}, true};
  const std::string windows_body = mw::json::to_string(windows);
  saver.save(FrameKind::WindowList, mw::as_bytes(windows_body));
  protocol::InstalledApps installed{{{"/menu/Editor.lnk", "Editor", mw::Bytes{9}}}};
  const std::string installed_body = mw::json::to_string(installed);
  saver.save(FrameKind::InstalledApps, mw::as_bytes(installed_body));
  // A second list of the same kind counts on; other kinds are kept whole, undecodable ones too.
  const std::string second_apps = mw::json::to_string(protocol::AppList{});
  saver.save(FrameKind::AppList, mw::as_bytes(second_apps));
  saver.save(FrameKind::ClipboardSnapshot, mw::as_bytes(R"({"text":"hi"})"));
  saver.save(FrameKind::CommandResult, mw::as_bytes(R"({"requestId":"sim-1","status":"ok"})"));
  saver.save(FrameKind::WindowList, mw::as_bytes("not json"));
  EXPECT_TRUE(saver.save(FrameKind::FileAck, mw::as_bytes(R"({"id":"x"})")).empty());

  EXPECT_EQ(names(), (std::set<std::string>{"AppList-1.json", "AppList-1-icon-1.png", "AppList-1-icon-3.png",
                                            "WindowList-1.json", "WindowList-1-thumbnail-1.jpg",
                                            "InstalledApps-1.json", "InstalledApps-1-icon-1.png", "AppList-2.json",
                                            "ClipboardSnapshot-1.json", "CommandResult-1.json",
                                            "WindowList-2.json"}));
  EXPECT_EQ(file("AppList-1.json"), apps_body);
  EXPECT_EQ(file("AppList-1-icon-1.png"), std::string("\x89PNG"));
  EXPECT_EQ(file("AppList-1-icon-3.png"), std::string("\x01\x02\x03"));
  EXPECT_EQ(file("WindowList-1-thumbnail-1.jpg"), std::string("\xFF\xD8"));
  EXPECT_EQ(file("InstalledApps-1-icon-1.png"), std::string("\x09"));
  EXPECT_EQ(file("ClipboardSnapshot-1.json"), R"({"text":"hi"})");
  EXPECT_EQ(file("WindowList-2.json"), "not json");
}

TEST_F(ReplySaverTest, AFailedWriteIsReportedAndTheNextFrameStillSaves) {
  ReplySaver saver(dir_ / "missing");
  EXPECT_TRUE(saver.save(FrameKind::CommandResult, mw::as_bytes("{}"))[0].starts_with(
      "could not save CommandResult-1.json: "));
  fs::create_directories(dir_ / "missing");
  EXPECT_EQ(saver.save(FrameKind::CommandResult, mw::as_bytes("{}")),
            std::vector<std::string>{"saved CommandResult-2.json"});
}

}  // namespace
}  // namespace mw::phone_sim
