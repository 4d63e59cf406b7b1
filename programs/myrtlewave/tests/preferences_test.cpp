#include "features/preferences.hpp"

#include <gtest/gtest.h>

#include "mw/base/files.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;

class Preferences : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("mw-app-prefs-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    win::testing::set_environment_override("APPDATA", dir.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(std::string_view name, std::string_view text) {
    fs::create_directories(dir / "Myrtlewave");
    ASSERT_TRUE(write_file_atomic(dir / "Myrtlewave" / name, text));
  }
  fs::path dir;
  win::testing::SimulatedMachine machine_;
};

TEST_F(Preferences, DevicesFileText) {
  EXPECT_TRUE(save_devices(Devices{}));  // creates the folder
  EXPECT_EQ(*read_file(dir / "Myrtlewave/devices.json"),
            "{\n  \"vcam\": true,\n  \"pc_audio\": false,\n  \"shared_roots\": [],\n"
            "  \"phone_connected_once\": false\n}");
  EXPECT_EQ(devices_text(Devices{false, true, {"C:\\Work", "D:\\Fotos é"}, true}),
            "{\n  \"vcam\": false,\n  \"pc_audio\": true,\n  \"shared_roots\": [\n"
            "    \"C:\\\\Work\",\n    \"D:\\\\Fotos é\"\n  ],\n  \"phone_connected_once\": true\n}");
  const Devices d{false, true, {"C:\\Work"}, true};
  ASSERT_TRUE(save_devices(d));
  EXPECT_EQ(load_devices(), d);
}

TEST_F(Preferences, DevicesReadingIsTolerantButAllOrNothing) {
  const Devices defaults;
  struct Case {
    std::string text;
    Devices expected;
  };
  const Case cases[] = {
      {"", defaults},
      {"  \n\t ", defaults},
      {"\xEF\xBB\xBF{\"vcam\": false}", defaults},
      {"null", defaults},
      {"{\"vcam\": null}", defaults},
      {"{\"vcam\": false, \"vcam\": false}", defaults},
      {"{\"vcam\": false} x", defaults},
      {"[false, true, [], false, true]", defaults},
      {"{\"pc_audio\": true}", Devices{true, true, {}, false}},
      {"\r\n {\"other\": [{\"a\": [1, {}]}], \"vcam\": false}\n", Devices{false, false, {}, false}},
      {"[false, true]", Devices{false, true, {}, false}},
  };
  for (const auto& c : cases) {
    write("devices.json", c.text);
    EXPECT_EQ(load_devices(), c.expected) << c.text;
  }
}

TEST_F(Preferences, SharedRootsCompareIgnoringAsciiCaseOnly) {
  write("devices.json", "{\"shared_roots\": [\"c:\\\\work\", \"C:\\\\Été\"]}");
  shared_roots_changed = false;
  EXPECT_FALSE(add_shared_root("C:\\Work"));
  EXPECT_FALSE(shared_roots_changed);
  EXPECT_TRUE(add_shared_root("C:\\Work\\"));
  EXPECT_TRUE(add_shared_root("C:\\éTÉ"));
  EXPECT_TRUE(shared_roots_changed);
  EXPECT_EQ(load_devices().shared_roots,
            (std::vector<std::string>{"c:\\work", "C:\\Été", "C:\\Work\\", "C:\\éTÉ"}));
}

TEST_F(Preferences, QualityFile) {
  struct Case {
    std::string text;
    CameraFormat expected;
  };
  const Case cases[] = {
      {"1920 1080 60", {1920, 1080, 60}},
      {"1920\n\t1080 60 extra", {1920, 1080, 60}},
      {"+1280 720 +30", {1280, 720, 30}},
      {"160 120 240", {160, 120, 240}},
      {"1920 1080", {}},
      {"1920 1080 0", {}},
      {"7681 1080 30", {}},
      {"99999999999 1080 30", {}},
      {"+-5 1080 30", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stream_quality(c.text), c.expected) << c.text;

  save_stream_quality({0, 0, 0});
  EXPECT_EQ(*read_file(dir / "Myrtlewave/quality"), "0 0 0");
  EXPECT_EQ(load_stream_quality(), CameraFormat{});
  save_stream_quality({1280, 720, 30});
  EXPECT_EQ(load_stream_quality(), (CameraFormat{1280, 720, 30}));
}

TEST_F(Preferences, NoAppDataMeansDefaultsAndNoWrites) {
  win::testing::set_environment_override("APPDATA", std::nullopt);
  EXPECT_EQ(devices_path(), std::nullopt);
  EXPECT_EQ(load_devices(), Devices{});
  EXPECT_FALSE(save_devices(Devices{}));
  EXPECT_EQ(load_stream_quality(), CameraFormat{});
}

}  // namespace
}  // namespace mw::app
