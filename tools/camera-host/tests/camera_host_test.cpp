// Runs camera-host against the built camera source library, with a ring written by this test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mw/vcam/frame_ring.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

const fs::path kHost = fs::path(MW_BINARY_DIR) / "bin" / "camera-host";
const fs::path kLibrary = fs::path(MW_BINARY_DIR) / "bin" / "mw_vcam_source.so";

std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p[(std::size_t{y} * w + x) * 4];
      px[0] = static_cast<std::uint8_t>(x * 3);      // blue
      px[1] = static_cast<std::uint8_t>(y * 5);      // green
      px[2] = static_cast<std::uint8_t>(x ^ y);      // red
      px[3] = 255;
    }
  }
  return p;
}

// The PNG as BGRA bytes, to compare with what went into the ring.
std::optional<std::vector<std::uint8_t>> read_png_bgra(const fs::path& path, std::uint32_t* w,
                                                      std::uint32_t* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return std::nullopt;
  *w = image.width;
  *h = image.height;
  return out;
}

class CameraHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mw-camera-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::setenv("ProgramData", (root_ / "ProgramData").c_str(), 1);
    ::setenv("MW_WIN_ROOT", (root_ / "stand-in").c_str(), 1);
    ::setenv("MWVCAM_LOG", (root_ / "vcam.log").c_str(), 1);
    ASSERT_EQ(run_to_end("--register " + kLibrary.string()).status, 0);
  }
  void TearDown() override {
    stop_writer();
    fs::remove_all(root_);
  }

  struct Result {
    int status = -1;
    std::vector<std::string> lines;
  };

  // Runs the host, calling on_line for each line of its standard output as it comes.
  Result run(const std::string& args, const std::function<void(const std::string&)>& on_line = {}) {
    Result r;
    FILE* out = ::popen((kHost.string() + " " + args + " 2>&1").c_str(), "r");
    if (!out) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out)) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (on_line) on_line(line);
      r.lines.push_back(line);
    }
    int st = ::pclose(out);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
  Result run_to_end(const std::string& args) { return run(args); }

  // Publishes `picture` at about 60 frames a second until stopped.
  void start_writer(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> picture) {
    auto ring = mw::vcam::create_frame_ring(w, h, 30);
    ASSERT_TRUE(ring.has_value()) << ring.error();
    writer_ = std::thread([this, r = std::move(*ring), p = std::move(picture)]() mutable {
      while (!stop_) {
        (void)mw::vcam::write_ring_frame(r, p);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
    });
  }
  void stop_writer() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
  }

  static unsigned long frames_reported(const Result& r) {
    static const std::regex done(R"(camera-host: (\d+) frames)");
    for (const auto& line : r.lines) {
      std::smatch m;
      if (std::regex_match(line, m, done)) return std::stoul(m[1]);
    }
    return 0;
  }

  fs::path root_;
  std::thread writer_;
  std::atomic<bool> stop_{false};
};

TEST_F(CameraHostTest, PullsTheRingsPicturesAtItsFormat) {
  const auto picture = pattern(320, 240);
  start_writer(320, 240, picture);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const fs::path png = root_ / "latest.png";
  Result r = run("--seconds 2.2 --png " + png.string());
  stop_writer();
  ASSERT_EQ(r.status, 0) << ::testing::PrintToString(r.lines);
  EXPECT_THAT(r.lines, Contains("camera-host: format 320x240 RGB32 at 30/1"));
  // Frames keep arriving (the rate itself is the benchmarks' business: a loaded machine may
  // answer fewer requests in time).
  EXPECT_THAT(r.lines, Contains(HasSubstr(" fps (")));
  EXPECT_GE(frames_reported(r), 5u);

  std::uint32_t w = 0, h = 0;
  auto pixels = read_png_bgra(png, &w, &h);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 240u);
  EXPECT_TRUE(*pixels == picture);
}

TEST_F(CameraHostTest, WithoutARingItTakesTheDefaultFormatAndScalesTheLaterRing) {
  const auto picture = pattern(640, 360);
  const fs::path png = root_ / "scaled.png";
  Result r = run("--seconds 1.5 --png " + png.string(), [&](const std::string& line) {
    if (line.find("format") != std::string::npos) start_writer(640, 360, picture);
  });
  stop_writer();
  ASSERT_EQ(r.status, 0) << ::testing::PrintToString(r.lines);
  EXPECT_THAT(r.lines, Contains("camera-host: format 1280x720 RGB32 at 30/1"));
  EXPECT_GE(frames_reported(r), 2u);

  std::uint32_t w = 0, h = 0;
  auto pixels = read_png_bgra(png, &w, &h);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(h, 720u);
  EXPECT_TRUE(*pixels == mw::vcam::scale_bgra(picture, 640, 360, 1280, 720));
}

TEST_F(CameraHostTest, RefusesAnUnregisteredClassAndBadArguments) {
  fs::remove_all(root_ / "stand-in");
  Result r = run("--frames 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.lines, Contains("camera-host: the camera source class is not registered"));
  EXPECT_EQ(run("--frames").status, 2);
  EXPECT_EQ(run("--colour red").status, 2);
}

}  // namespace
