#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "mw/vcam/camera_publisher.hpp"
#include "ring_fixture.hpp"

namespace mw::vcam {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct FakeCamera : VirtualCamera {
  explicit FakeCamera(std::vector<std::string>* calls) : calls(calls) {}
  ~FakeCamera() override { calls->push_back("released"); }
  void stop() override { calls->push_back("stop"); }
  void shutdown() override { calls->push_back("shutdown"); }
  std::vector<std::string>* calls;
};

class Publisher : public test::RingFolderTest {
 protected:
  ConsoleOutput console(bool chinese = false) { return {&out_, &err_, chinese}; }
  CameraPlatform platform(std::expected<void, CameraError> reg, StartOutcome outcome = StartOutcome::Running,
                          std::optional<std::string> create_error = std::nullopt) {
    return {[reg] { return reg; },
            [this, outcome, create_error](std::string_view name) -> std::expected<CreatedCamera, std::string> {
              names_.emplace_back(name);
              if (create_error) return std::unexpected(*create_error);
              return CreatedCamera{std::make_shared<FakeCamera>(&calls_), outcome};
            }};
  }
  static DecodedFrame picture(std::uint32_t w, std::uint32_t h, std::uint32_t pixel) {
    return {std::vector<std::uint32_t>(std::size_t(w) * h, pixel), w, h};
  }
  std::ostringstream out_, err_;
  std::vector<std::string> calls_, names_;
};

TEST_F(Publisher, StatusLinesByOutcome) {
  using K = CameraError::Kind;
  struct Case {
    const char* name;
    std::expected<void, CameraError> reg;
    StartOutcome outcome;
    std::optional<std::string> create_error;
    bool publisher;
    std::string out, err;
  } cases[] = {
      {"live", {}, StartOutcome::Running, {}, true,
       "  vcam: \"Myrtlewave\" is live — choose it in the Camera app / Zoom / OBS\n", ""},
      {"not started", {}, StartOutcome::StartFailed, {}, true,
       "  vcam: camera created but Start() failed — the source DLL could not be activated\n", ""},
      {"needs admin", std::unexpected(CameraError{K::NeedsAdmin, std::string(kRegisterAction)}),
       StartOutcome::Running, {}, false, "",
       "  vcam: not registered — pick \"Install virtual camera\" in the tray menu and allow the administrator "
       "prompt. registering the camera needs administrator rights — approve the Windows prompt and it is done\n"},
      {"registered elsewhere", std::unexpected(CameraError{K::RegisteredElsewhere, ""}), StartOutcome::Running, {},
       false, "",
       "  vcam: not registered — pick \"Install virtual camera\" in the tray menu and allow the administrator "
       "prompt. the camera is registered to a different file — reinstalling it needs administrator rights\n"},
      {"library missing", std::unexpected(CameraError{K::DllMissing, "C:\\x\\mw_vcam_source.dll"}),
       StartOutcome::Running, {}, false, "",
       "  vcam: COM registration failed — the camera source DLL is missing at C:\\x\\mw_vcam_source.dll — this "
       "is a packaging problem, not something you can fix\n"},
      {"other", std::unexpected(CameraError{K::Other, "RegSetValueExW(ThreadingModel) failed: WIN32_ERROR(87)"}),
       StartOutcome::Running, {}, false, "",
       "  vcam: COM registration failed — RegSetValueExW(ThreadingModel) failed: WIN32_ERROR(87)\n"},
      {"creation fails", {}, StartOutcome::Running, "software-camera type unsupported on this Windows build", false,
       "", "  vcam: software-camera type unsupported on this Windows build\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    err_.str("");
    auto p = report_camera_status(platform(c.reg, c.outcome, c.create_error), console());
    EXPECT_EQ(p.has_value(), c.publisher);
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(err_.str(), c.err);
    if (p) {
      EXPECT_FALSE(p->ring);
      EXPECT_EQ(p->published, 0u);
      EXPECT_EQ(p->start_outcome, c.outcome);
    }
  }
  EXPECT_EQ(names_.front(), "Myrtlewave");
}

TEST_F(Publisher, ChineseLine) {
  auto p = report_camera_status(platform({}), console(true));
  EXPECT_EQ(out_.str(), "  vcam: \"Myrtlewave\" 已就绪 — 在相机应用 / Zoom / OBS 里选它\n");
}

TEST_F(Publisher, FirstPictureFixesTheRingAndOthersAreSkipped) {
  auto p = report_camera_status(platform({}, StartOutcome::StartFailed), console());
  ASSERT_TRUE(p);
  publish_camera_frame(*p, picture(0, 4, 1), 30);  // width 0: ignored, no ring
  EXPECT_FALSE(p->ring);
  EXPECT_FALSE(std::filesystem::exists(ring_file()));

  publish_camera_frame(*p, picture(8, 6, 0x00112233), 0);  // fps 0 is announced as 1
  ASSERT_TRUE(p->ring);
  EXPECT_EQ(p->ring->fps(), 1u);
  EXPECT_EQ(p->published, 1u);  // counted although the camera did not start

  auto reader = open_frame_ring();
  ASSERT_TRUE(reader);
  auto f = read_ring_frame(*reader);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 8u);
  EXPECT_EQ(f->fps, 1u);
  EXPECT_THAT(std::vector<std::uint8_t>(f->pixels.begin(), f->pixels.begin() + 4), ElementsAre(0x33, 0x22, 0x11, 0xFF));

  publish_camera_frame(*p, picture(16, 12, 0x00445566), 30);  // another size: skipped quietly
  EXPECT_EQ(p->published, 1u);
  EXPECT_EQ(read_ring_frame(*reader)->sequence, 1u);

  DecodedFrame short_picture = picture(8, 6, 0);
  short_picture.pixels.pop_back();
  publish_camera_frame(*p, short_picture, 30);
  EXPECT_EQ(p->published, 1u);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(Publisher, RingCreationIsRetriedWithEveryPicture) {
  auto p = report_camera_status(platform({}), console());
  ASSERT_TRUE(p);
  write_bytes(program_data_, {1});  // ProgramData is a file: the folder cannot be made
  publish_camera_frame(*p, picture(4, 4, 0), 30);
  publish_camera_frame(*p, picture(4, 4, 0), 30);
  EXPECT_FALSE(p->ring);
  EXPECT_EQ(p->published, 0u);
  const std::string line = "  vcam: could not create the frame ring — create " + folder().string() + ": ";
  const std::string errors = err_.str();
  EXPECT_EQ(errors.find(line), 0u);
  EXPECT_NE(errors.find(line, 1), std::string::npos);

  std::filesystem::remove(program_data_);
  publish_camera_frame(*p, picture(4, 4, 0x00ABCDEF), 30);
  ASSERT_TRUE(p->ring);
  EXPECT_EQ(p->published, 1u);
  EXPECT_EQ(read_ring_frame(*open_frame_ring())->pixels[0], 0xEF);
}

TEST_F(Publisher, DroppingStopsShutsDownAndReleasesTheCameraThenClosesTheRing) {
  {
    auto p = report_camera_status(platform({}), console());
    ASSERT_TRUE(p);
    publish_camera_frame(*p, picture(2, 2, 0x00010203), 30);
    CameraPublisher moved = std::move(*p);
    p.reset();
    EXPECT_TRUE(calls_.empty());  // the moved-from publisher owns nothing
  }
  EXPECT_THAT(calls_, ElementsAre("stop", "shutdown", "released"));
  // The ring keeps its last picture for readers.
  auto f = read_ring_frame(*open_frame_ring());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pixels[0], 0x03);
}

// Every pixel reaches the ring with its alpha byte set, whether the back buffer starts on a
// cache line or not (37 x 3 pictures put the second buffer 60 bytes past one).
TEST_F(Publisher, EveryPixelIsCopiedOpaqueIntoEitherBuffer) {
  auto p = report_camera_status(platform({}), console());
  ASSERT_TRUE(p);
  for (std::uint32_t round = 0; round < 2; ++round) {
    DecodedFrame pic = picture(37, 3, 0);
    for (std::size_t i = 0; i < pic.pixels.size(); ++i) pic.pixels[i] = std::uint32_t(i * 0x010203u + round) & 0x00FFFFFF;
    publish_camera_frame(*p, pic, 30);
    auto f = read_ring_frame(*open_frame_ring());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->front_index, round == 0 ? 1u : 0u);
    std::vector<std::uint8_t> want;
    for (std::uint32_t px : pic.pixels)
      for (int shift : {0, 8, 16, 24}) want.push_back(std::uint8_t((px | 0xFF000000u) >> shift));
    EXPECT_EQ(f->pixels, want) << "round " << round;
  }
}

}  // namespace
}  // namespace mw::vcam
