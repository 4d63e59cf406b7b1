// The share's capture thread on the simulated desktop: frames and target lines as the writer
// receives them, tier and target commands, the pinned app's fallback, the program's own window
// in front, and a host that stops reading. Sleeps run on the stand-in's virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <thread>

#include "features/share/link_capture.hpp"
#include "mw/base/base64.hpp"
#include "mw/base/json.hpp"
#include "mw/os/windows.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

namespace t = mw::win::testing;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

TEST(LinkCaptureLines, FrameAndTargetLines) {
  const mirror::EncodedAccessUnit unit{{0, 0, 0, 1, 0x65}, {0x67, 0x64}, {0x68, 0xCE, 0x3C}, true};
  EXPECT_EQ(encode_frame_line(unit, 5), R"({"avcc":"AAAAAWU=","pps":"aM48","sps":"Z2Q=","timestampMicros":5})");
  EXPECT_EQ(encode_target_line({}), R"({"target":{"kind":"desktop"}})");
  EXPECT_EQ(encode_target_line({CaptureTarget::Kind::Current, {}, {}}), R"({"target":{"kind":"current"}})");
  EXPECT_EQ(encode_target_line({CaptureTarget::Kind::App, "pid:4", "Ed \"1\""}),
            R"({"target":{"id":"pid:4","kind":"app","name":"Ed \"1\""}})");
}

std::uint64_t virtual_ms() {
  win::FILETIME ft{};
  win::get_system_time_precise_as_file_time(&ft);
  return ((std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime) / 10'000;
}

// The NAL types of a frame line's avcc.
std::vector<int> nal_types(const std::string& line) {
  const auto v = json::parse(line);
  if (!v || !v->find("avcc")) return {};
  const auto avcc = base64_decode(v->find("avcc")->as_string());
  std::vector<int> types;
  for (std::size_t at = 0; avcc && at + 4 < avcc->size();) {
    const std::size_t n = (std::size_t{(*avcc)[at]} << 24) | ((*avcc)[at + 1] << 16) | ((*avcc)[at + 2] << 8) | (*avcc)[at + 3];
    types.push_back((*avcc)[at + 4] & 0x1F);
    at += 4 + n;
  }
  return types;
}
bool is_idr(const std::string& line) {
  const auto types = nal_types(line);
  return std::ranges::find(types, 5) != types.end();
}

class LinkCapture : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    t::use_virtual_clock(116'444'736'000'000'000ull);
    auto [wtx, wrx] = unbounded_channel<WriterMessage>();
    bridge.writer = std::move(wtx);
    written = std::move(wrx);
    auto [ctx, crx] = unbounded_channel<CaptureCommand>();
    commands = std::move(ctx);
    capture_rx = std::move(crx);
  }
  void TearDown() override {
    commands.send(capture_command::Stop{});
    if (capture.joinable()) capture.join();
    bridge.writer.send(WriterMessage{WriterMessage::Kind::Close, {}});
    if (drain.joinable()) drain.join();
    StandInTest::TearDown();
  }

  // Starts the thread; with `reading`, a writer stand-in takes each line as the host would.
  void start(bool reading = true) {
    const LoopOutput output{[](std::string_view) {}, [this](std::string_view s) { add("err " + std::string(s)); }};
    // Sleeps take no time here, so frames come faster than a test reads them: no back-pressure.
    // The limit is plain data the capture thread reads, so it is set before that thread starts.
    if (reading) bridge.frames->limit = std::numeric_limits<std::uint64_t>::max();
    capture = std::thread(link_capture_thread, std::move(capture_rx), area, bridge, output);
    if (!reading) return;
    drain = std::thread([this, rx = std::move(written)]() mutable {
      while (auto m = rx.recv_blocking()) {
        if (m->kind == WriterMessage::Kind::Close) break;
        const std::string line = m->line.substr(0, m->line.size() - 1);
        add((m->kind == WriterMessage::Kind::Frame ? "frame " : "line ") + line);
        if (m->kind == WriterMessage::Kind::Frame) --bridge.frames->count;
      }
    });
  }
  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  // The index of the first event at or after `from` that starts with `prefix`.
  std::size_t wait_for(std::string_view prefix, std::size_t from = 0) {
    std::unique_lock lock(mutex);
    std::size_t found = 0;
    const bool ok = changed.wait_for(lock, 60s, [&] {
      for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].starts_with(prefix)) return found = i, true;
      return false;
    });
    EXPECT_TRUE(ok) << "no " << prefix;
    return ok ? found : events.size();
  }
  std::string event(std::size_t i) {
    std::lock_guard lock(mutex);
    return i < events.size() ? events[i] : std::string();
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Frames queued before a change may still be on their way: a key picture among the next ten.
  bool key_picture_within_ten_frames_after(std::size_t at) {
    for (int n = 0; n < 10; ++n) {
      at = wait_for("frame ", at + 1);
      if (is_idr(event(at).substr(6))) return true;
    }
    return false;
  }

  LinkBridge bridge;
  Receiver<WriterMessage> written;
  Sender<CaptureCommand> commands;
  Receiver<CaptureCommand> capture_rx;
  std::shared_ptr<CaptureAreaCell> area = std::make_shared<CaptureAreaCell>();
  std::thread capture, drain;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
};

TEST_F(LinkCapture, DesktopFramesAndTierChanges) {
  t::set_virtual_screen({-100, 0, 1820, 1080});
  t::add_window({.pid = 10, .title = u"Doc", .rect = {0, 0, 800, 600}, .fill = 0x3060C0});
  start();
  const auto first = wait_for("frame ");
  EXPECT_TRUE(is_idr(event(first).substr(6))) << "the first picture is a key picture";
  const auto line = json::parse(event(first).substr(6));
  ASSERT_TRUE(line);
  EXPECT_LT(line->find("timestampMicros")->as_int(), 5'000'000);  // since the thread started
  EXPECT_EQ(event(wait_for("line ", first)), R"(line {"target":{"kind":"desktop"}})");
  {
    std::lock_guard lock(area->lock);
    EXPECT_EQ(area->area, (CaptureArea{std::nullopt, -100, 0, 1920, 1080}));
  }

  commands.send(capture_command::Quality{mirror::QualityTier::Auto});  // the tier in use
  commands.send(capture_command::Quality{mirror::QualityTier::Smooth});
  const auto tier = wait_for("err [link] tier");
  EXPECT_EQ(event(tier), "err [link] tier → smooth");
  EXPECT_TRUE(key_picture_within_ten_frames_after(tier));
  commands.send(capture_command::Stop{});
  capture.join();
  for (const auto& e : snapshot()) EXPECT_FALSE(e.starts_with("err [link] tier → auto")) << e;
  EXPECT_EQ(std::ranges::count(snapshot(), std::string(R"(line {"target":{"kind":"desktop"}})")), 1);
}

// The first key picture is the encoder's own; one the host asks for is logged once it is out.
TEST_F(LinkCapture, AKeyPictureTheHostAsksForIsSentAndLogged) {
  t::set_virtual_screen({0, 0, 640, 360});
  t::add_window({.pid = 10, .title = u"Doc", .rect = {0, 0, 320, 200}, .fill = 0x3060C0});
  start();
  const auto first = wait_for("frame ");
  const auto inter = wait_for("frame ", first + 1);
  ASSERT_FALSE(is_idr(event(inter).substr(6)));
  commands.send(capture_command::Idr{});
  wait_for("err [link] key picture sent on the host's request", inter);
  EXPECT_TRUE(key_picture_within_ten_frames_after(inter));
  commands.send(capture_command::Stop{});
  capture.join();
  EXPECT_EQ(std::ranges::count_if(snapshot(), [](const auto& e) { return e.starts_with("err [link] key picture"); }), 1);
}

TEST_F(LinkCapture, OwnWindowInFrontPinnedAppsAndTheFallbackToTheDesktop) {
  t::set_virtual_screen({0, 0, 640, 360});
  t::add_process({.pid = 10, .image = "C:\\apps\\editor.exe"});
  const auto editor = t::add_window({.pid = 10, .title = u"Doc", .rect = {10, 20, 330, 200}, .fill = 0x3060C0});
  const auto own = t::add_window({.pid = win::get_current_process_id(), .title = u"Myrtlewave"});
  t::set_foreground(own);
  commands.send(capture_command::Target{{CaptureTarget::Kind::Current, {}, {}}});
  start();
  const auto since = virtual_ms();
  wait_for("err [link] target → current");
  // Nothing to capture: a retry every 200 ms, no picture and no fallback.
  while (virtual_ms() - since < 20'000) std::this_thread::sleep_for(1ms);
  for (const auto& e : snapshot()) EXPECT_FALSE(e.starts_with("frame ") || e.starts_with("line ")) << e;

  const std::string editor_id = os::window_id_text(10, reinterpret_cast<std::uintptr_t>(editor));
  commands.send(capture_command::Target{{CaptureTarget::Kind::App, "pid:10", "Old name"}});
  const auto pinned = wait_for("err [link] target → app");
  const auto frame = wait_for("frame ", pinned);
  EXPECT_EQ(event(wait_for("line ", frame)), R"(line {"target":{"id":"pid:10","kind":"app","name":"editor"}})");
  wait_for("frame ", wait_for("frame ", frame + 1) + 1);
  {
    std::lock_guard lock(area->lock);
    EXPECT_EQ(area->area, (CaptureArea{editor_id, 10, 20, 320, 180}));
  }
  std::size_t focused = 0;
  for (const auto& c : t::desktop_calls()) focused += c.call == "set_foreground_window";
  EXPECT_EQ(focused, 1u) << "brought to the front once, when first resolved";

  // An app without a window: 61 cycles 200 ms apart, then the desktop.
  const auto from = virtual_ms();
  commands.send(capture_command::Target{{CaptureTarget::Kind::App, "pid:99", "Gone"}});
  const auto gone = wait_for("err [link] target → app", pinned + 1);
  const auto fallback = wait_for("err [link] the pinned app has no window; back to the desktop", gone);
  EXPECT_GE(virtual_ms() - from, 60u * 200);
  EXPECT_EQ(event(wait_for("line ", fallback)), R"(line {"target":{"kind":"desktop"}})");
  EXPECT_THAT(snapshot(), Not(Contains("err [link] target → desktop")));
}

TEST_F(LinkCapture, AHostThatStopsReadingEndsTheCaptureAtEightFrames) {
  t::set_virtual_screen({0, 0, 320, 180});
  start(/*reading=*/false);
  capture.join();  // ends by itself
  EXPECT_THAT(snapshot(), ElementsAre("err [link] the host has 8 frame(s) waiting and is not reading; ending",
                                      "err [link] the host stopped reading; ending the capture"));
  EXPECT_TRUE(bridge.closed->load());
  send_link_line(bridge, "late");
  std::size_t frames = 0, others = 0;
  while (auto m = written.try_recv()) (m->kind == WriterMessage::Kind::Frame ? frames : others)++;
  EXPECT_EQ(frames, 8u);
  EXPECT_EQ(others, 1u);  // the target line after the first frame, and nothing after closing
}

TEST(LinkBridgeOperations, CloseBridgeQueuesTheCloseAndDropsLaterLines) {
  LinkBridge bridge;
  auto [tx, rx] = unbounded_channel<WriterMessage>();
  bridge.writer = std::move(tx);
  close_bridge(bridge);
  EXPECT_TRUE(bridge.stop->load());
  EXPECT_TRUE(bridge.closed->load());
  EXPECT_FALSE(send_frame_line(bridge, "f", {}));
  send_link_line(bridge, "x");
  auto m = rx.try_recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, WriterMessage::Kind::Close);
  EXPECT_FALSE(rx.try_recv());

  // A writer that is gone: the frame is refused and its count given back.
  LinkBridge orphan;
  auto [otx, orx] = unbounded_channel<WriterMessage>();
  orphan.writer = std::move(otx);
  orx.close();
  EXPECT_FALSE(send_frame_line(orphan, "f", {}));
  EXPECT_EQ(orphan.frames->count.load(), 0u);
  EXPECT_TRUE(orphan.closed->load());
}

}  // namespace
}  // namespace mw::app
