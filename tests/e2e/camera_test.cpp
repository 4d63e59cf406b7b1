// The camera path end to end: the phone simulator's moving pattern, decoded by the main program
// and published into the frame ring, pulled by the stand-in camera app through the registered
// camera source library. All of it inside a loopback-only network namespace.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "process.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;

// The distinct opaque colours of a PNG, and whether every pixel is black; nullopt when it
// cannot be read.
struct Colours {
  std::size_t distinct = 0;
  bool all_black = true;
};
std::optional<Colours> colours_of(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  std::set<std::uint32_t> seen;
  Colours c;
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    seen.insert(std::uint32_t{pixels[i]} << 16 | std::uint32_t{pixels[i + 1]} << 8 | pixels[i + 2]);
    if (pixels[i] | pixels[i + 1] | pixels[i + 2]) c.all_black = false;
  }
  c.distinct = seen.size();
  return c;
}

// The picture numbers of a stamp log ("NUMBER NANOSECONDS" lines), in order.
std::vector<std::uint64_t> stamps_in(const std::string& path) {
  std::vector<std::uint64_t> numbers;
  std::ifstream in(path);
  std::uint64_t number = 0;
  long long when = 0;
  while (in >> number >> when) numbers.push_back(number);
  return numbers;
}

class Camera : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns.ok()) GTEST_SKIP() << "no loopback-only network namespace here:\n" << ns.why_not();
  }

  // The per-user and machine folders (ProgramData holds the frame ring, MW_WIN_ROOT the
  // registry) point into the test's temporary folder, the same for every program.
  Child::Env env() const {
    Child::Env e;
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "ProgramData", "MW_WIN_ROOT", "HOME", "TEMP"})
      e[v] = (fs::path(home.path()) / v).string();
    e["USERNAME"] = "tester";
    e["XDG_CONFIG_HOME"] = (fs::path(home.path()) / "xdg").string();
    keep_remote_reach_on_loopback(e);
    return e;
  }
  std::unique_ptr<Child> start(std::string_view program, std::vector<std::string> args) const {
    args.insert(args.begin(), program_path(program));
    return std::make_unique<Child>(ns.wrap(std::move(args)), env());
  }

  LoopbackNamespace ns;
  TempDir home;
};

TEST_F(Camera, TheCameraAppSeesThePhonesMovingPattern) {
  auto reg = start("camera-host", {"--register", program_path("mw_vcam_source.so")});
  ASSERT_EQ(reg->wait_exit(), 0) << reg->transcript();

  // Long enough that pictures still flow while the camera app pulls; the phone is killed at the end.
  const std::string sent_log = (fs::path(home.path()) / "sent.txt").string();
  const std::string seen_log = (fs::path(home.path()) / "seen.txt").string();
  auto phone = start("phone-sim", {"--port", "8765", "--script", "metadata,video:20s", "--stamp-log", sent_log});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start("myrtlewave", {"--no-tray", "--vcam", "--connect", "127.0.0.1:8765"});
  ASSERT_TRUE(app->wait_line(Stream::Out, "[LIVE]")) << app->transcript() << phone->transcript();

  const std::string png = (fs::path(home.path()) / "camera.png").string();
  auto host = start("camera-host", {"--seconds", "2", "--png", png, "--stamp-log", seen_log});
  ASSERT_EQ(host->wait_exit(), 0) << host->transcript() << app->transcript();

  // Rate lines once a second, then the total.
  const auto rate = host->find(Stream::Out, " fps (");
  EXPECT_TRUE(rate) << host->transcript();
  std::smatch m;
  unsigned long frames = 0;
  for (const auto& line : host->lines(Stream::Out))
    if (std::regex_match(line, m, std::regex(R"(camera-host: (\d+) frames)"))) frames = std::stoul(m[1]);
  EXPECT_GE(frames, 10u) << host->transcript();

  const auto colours = colours_of(png);
  ASSERT_TRUE(colours) << "unreadable PNG " << png;
  EXPECT_GE(colours->distinct, 8u);
  EXPECT_FALSE(colours->all_black);

  // Every picture carries its number as a bar: the camera app read numbers the phone sent, in
  // the order it sent them, and many of them (the pictures keep moving).
  const auto sent = stamps_in(sent_log);
  const auto seen = stamps_in(seen_log);
  EXPECT_GE(seen.size(), 10u) << host->transcript();
  const std::set<std::uint64_t> sent_numbers(sent.begin(), sent.end());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(sent_numbers.contains(seen[i])) << "picture " << seen[i] << " was never sent";
    if (i > 0) {
      EXPECT_GT(seen[i], seen[i - 1]) << "an older picture came after a newer one";
    }
  }

  // The pictures came from the phone through the ring, not from a stand-in picture.
  app->send_line("quit");
  const auto stopped = app->wait_line(Stream::Out, "vcam: stopping (published ");
  ASSERT_TRUE(stopped) << app->transcript();
  ASSERT_TRUE(std::regex_search(*stopped, m, std::regex(R"(published (\d+) frames)"))) << *stopped;
  EXPECT_GT(std::stoul(m[1]), 0u) << *stopped;
  EXPECT_EQ(app->wait_exit(), 0) << app->transcript();
}

}  // namespace
}  // namespace mw::e2e
