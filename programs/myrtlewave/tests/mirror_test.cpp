#include "features/mirror.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "loop_fixture.hpp"
#include "mw/base/json.hpp"
#include "mw/os/windows.hpp"
#include "mw/protocol/wire.hpp"
#include "mw/win/process.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

namespace t = win::testing;
using protocol::FrameKind;
using protocol::ScreenControlCommand;
using protocol::ScreenInfoStatus;

TEST(MirrorSettings, FromTheStreamQuality) {
  struct Case {
    std::uint32_t max_edge;
    CameraFormat quality;
    MirrorSettings want;
  };
  for (const Case& c : {
           Case{1920, {}, {1920, 30, 8'000'000}},
           Case{100, {}, {320, 30, 8'000'000}},
           Case{9000, {}, {4096, 30, 8'000'000}},
           Case{1920, {1280, 720, 60}, {1280, 60, 6'635'520}},
           Case{1920, {1920, 1080, 30}, {1920, 30, 7'464'960}},
           Case{1920, {320, 180, 10}, {320, 10, 1'500'000}},
           Case{1920, {3840, 2160, 0}, {1920, 30, 20'000'000}},
           Case{1920, {1280, 720, 500}, {1280, 120, 13'271'040}},
       }) {
    EXPECT_EQ(mirror_settings(c.max_edge, c.quality), c.want)
        << c.max_edge << " " << c.quality.width << "x" << c.quality.height << "@" << c.quality.fps;
  }
}

class Mirror : public testing::LoopTest<win::test::StandInTest> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // The mirror thread writes from its own thread: lines are collected under a lock.
    loop.app.output = {[this](std::string_view s) { add(s); }, [this](std::string_view s) { add(s); }};
    t::add_process({.pid = win::get_current_process_id(), .image = "C:\\mw\\myrtlewave.exe"});
  }
  void TearDown() override {
    stop_mirror(loop.mirror);
    LoopTest::TearDown();
  }
  void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  bool printed(std::string_view needle) {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  std::string transcript() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }
  void control(ScreenControlCommand command, std::optional<std::int64_t> max_pixel = std::nullopt,
               std::optional<std::string> window = std::nullopt) {
    protocol::ScreenControl c;
    c.command = command;
    c.max_pixel = max_pixel;
    c.window_id = std::move(window);
    dispatch_network_event(loop, net::event::ScreenControl{c});
  }
  MirrorShared record() { return loop.mirror.with_shared([](const MirrorShared& s) { return s; }); }
  std::uint64_t changes() { return loop.mirror.changes->load(); }

  // Frames sent so far, kept; waits up to `wait` until `done` holds for them.
  bool sent_until(const std::function<bool(const std::vector<testing::SentFrame>&)>& done,
                  std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      for (auto& f : testing::take_sent_frames(phone)) sent_.push_back(std::move(f));
      if (done(sent_)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<protocol::ScreenInfo> infos() {
    std::vector<protocol::ScreenInfo> out;
    for (const auto& f : sent_)
      if (f.kind == FrameKind::ScreenInfo) out.push_back(json::from_string<protocol::ScreenInfo>(f.json).value());
    return out;
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<testing::SentFrame> sent_;
};

TEST_F(Mirror, StartSelectAndStopKeepTheRecordAndMoveTheCounter) {
  std::uint64_t before = changes();
  for (const auto& [max_pixel, edge] : {std::pair<std::optional<std::int64_t>, std::uint32_t>{100, 320},
                                        {9000, 4096}, {std::nullopt, 1920}}) {
    control(ScreenControlCommand::Start, max_pixel);
    EXPECT_TRUE(record().active);
    EXPECT_EQ(record().max_edge, edge);
    EXPECT_GT(changes(), before);
    before = changes();
  }
  control(ScreenControlCommand::Select, std::nullopt, "31:4096");
  EXPECT_EQ(record().target, "31:4096");
  EXPECT_GT(changes(), before);
  // Nothing of that id on the desktop: the phone hears "noWindow" and no picture.
  ASSERT_TRUE(sent_until([](const auto& sent) {
    return std::ranges::any_of(sent, [](const auto& f) { return f.kind == FrameKind::ScreenInfo; });
  })) << transcript();
  EXPECT_EQ(infos().front().status, ScreenInfoStatus::NoWindow);
  EXPECT_FALSE(record().rect);

  before = changes();
  control(ScreenControlCommand::Stop);
  EXPECT_FALSE(record().active);
  EXPECT_FALSE(record().target);
  EXPECT_GT(changes(), before);
  EXPECT_TRUE(printed("  mirror: pinned to Some(\"31:4096\")"));
  EXPECT_TRUE(printed("  mirror: stopped"));
}

TEST_F(Mirror, WindowWithoutPicturesFallsBackToTheDesktop) {
  t::add_process({.pid = 31, .image = "C:\\x\\form.exe"});
  // No width: a window that never gives a picture.
  const auto window = t::add_window({.pid = 31, .title = u"Form", .rect = {100, 100, 100, 300}});
  t::set_foreground(window);
  const std::string id = os::window_id_text(31, reinterpret_cast<std::uintptr_t>(window));

  control(ScreenControlCommand::Start);
  ASSERT_TRUE(sent_until([](const auto& sent) {
    return std::ranges::any_of(sent, [](const auto& f) { return f.kind == FrameKind::ScreenVideo; });
  })) << transcript();
  const auto all = infos();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.front().window_id, id);
  EXPECT_EQ(all.front().pixel_width, 0);
  EXPECT_EQ(all.front().height, 200);
  EXPECT_EQ(all.back().window_id, "display");
  EXPECT_EQ(all.back().title, "Desktop");
  EXPECT_EQ(all.back().pixel_width, 1920);
  EXPECT_EQ(all.back().pixel_height, 1080);
  EXPECT_FALSE(all.back().input_ready);
  EXPECT_TRUE(printed("  NO frames 1.8s after start window=" + id + " → display fallback")) << transcript();
  EXPECT_TRUE(printed("  [mirror] H.264 encoder available=true bitrate=8000000 fps=30")) << transcript();
  // Parameter sets came before the first picture.
  const auto first_video = std::ranges::find_if(sent_, [](const auto& f) { return f.kind == FrameKind::ScreenVideo; });
  EXPECT_TRUE(std::any_of(sent_.begin(), first_video, [](const auto& f) { return f.kind == FrameKind::ScreenSps; }));
  EXPECT_FALSE(record().mirrored_window);
  EXPECT_EQ(record().rect, (MirrorRect{0, 0, 1920, 1080}));
}

TEST_F(Mirror, ExtendWithoutADriverLeavesTheMirrorAsItWas) {
  protocol::ScreenControl c;
  c.command = ScreenControlCommand::Extend;
  c.display = protocol::ScreenDisplaySpec{.pixel_width = 1179, .pixel_height = 2556};
  dispatch_network_event(loop, net::event::ScreenControl{c});
  EXPECT_TRUE(printed("  mirror: extended display unavailable — virtual display driver is not running"));
  EXPECT_TRUE(printed("  mirror: Extended display failed to come back after the rotation (virtual display driver is "
                      "not running); toggle it off and on"));
  EXPECT_FALSE(record().active);
  EXPECT_FALSE(record().extended);
  ASSERT_TRUE(sent_until([](const auto& sent) { return !sent.empty(); }));
  ASSERT_EQ(infos().size(), 1u);
  EXPECT_EQ(infos()[0].status, ScreenInfoStatus::Unavailable);
  EXPECT_EQ(infos()[0].detail, "virtual display driver is not running");
}

}  // namespace
}  // namespace mw::app
