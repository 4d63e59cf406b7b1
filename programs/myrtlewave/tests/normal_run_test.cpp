// The whole normal run in-process: start-up, main loop and shutdown against a fake phone
// connection and a scripted console, with the program's folders in a temporary one.
// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "mw/app/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "fake_network.hpp"
#include "features/tray.hpp"
#include "mw/app/language.hpp"
#include "mw/app/ui_state.hpp"
#include "mw/base/files.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The run's console output, both streams in one list, waited on from the test's thread.
class Transcript {
 public:
  LoopOutput output() {
    return {[this](std::string_view s) { add(s); }, [this](std::string_view s) { add(s); }};
  }
  bool wait_for(std::string_view needle, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return text_.find(needle) != std::string::npos; });
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void add(std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      text_.append(line).push_back('\n');
    }
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

class NormalRun : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "USERPROFILE", "ProgramData", "TEMP"})
      env_.set(v, (root_ / v).string());
    env_.set("USERNAME", "tester");
    // Nothing listens there: the registration fails at once. The relay attach waits out a
    // delay no run reaches, so its thread is started and joined by every run.
    env_.set("MYRTLEWAVE_RENDEZVOUS_URL", "http://127.0.0.1:1/rv");
    env_.set("MYRTLEWAVE_RELAY_PORT", "1");
    services.remote.relay_delay = std::chrono::hours(1);
    services.remote.candidates = [] { return std::vector<net::RendezvousCandidate>{}; };
    set_chinese_ui(false);

    services.start_network = [this](const asio::any_io_executor&, net::NetworkConfig, net::EventSender events,
                                    TaskFailureHandler on_failure) {
      supervisor_failure.set_value(std::move(on_failure));
      phone.handle.events = std::move(events);
      return phone.handle;
    };
    services.advertise = [](std::string_view instance, std::string_view, std::string_view) {
      return std::expected<discovery::AdvertisementHandle, discovery::DiscoveryError>(
          discovery::AdvertisementHandle{std::string(instance), nullptr});
    };
    services.camera_platform = [] { return vcam::CameraPlatform{}; };
    services.knock.listen_address = "127.0.0.1";
    services.knock.port = 0;
    services.knock.pc_id = [] { return std::string("pc-1"); };
    services.knock.is_paired = [](std::string_view, std::string_view) { return false; };
    services.knock.adapters = [] { return std::vector<discovery::AdapterAddress>{}; };
    auto [lines, reader] = unbounded_channel<std::string>();
    console = std::move(lines);
    services.console_lines = [reader = std::make_shared<Receiver<std::string>>(std::move(reader))] {
      return std::move(*reader);
    };
    services.output = transcript.output();
    services.install_crash_hook = [] {};
  }
  void TearDown() override {
    io.stop();
    for (auto& t : runners) t.join();
    StandInTest::TearDown();
  }

  // Starts the run on a runtime of two threads, as the program runs it on several.
  void start(std::vector<std::string> args) {
    const int count = static_cast<int>(args.size()) + 1;
    status = asio::co_spawn(io, normal_run(parse_command_line(args), count, services), asio::use_future);
    for (int i = 0; i < 2; ++i) runners.emplace_back([this] { io.run(); });
  }
  std::optional<int> exit_status() {
    if (status.wait_for(20s) != std::future_status::ready) return std::nullopt;
    return status.get();
  }
  // The one crash report of the run.
  std::string crash_report() const {
    const fs::path crashes = root_ / "LOCALAPPDATA" / "Myrtlewave" / "crashes";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(crashes, ec)) return read_file(entry.path()).value_or("");
    return {};
  }
  void expect_shutdown_after_failure(std::string_view message) {
    EXPECT_EQ(exit_status(), 1) << transcript.text();
    EXPECT_TRUE(transcript.wait_for("\nShutting down…", 0s)) << transcript.text();
    EXPECT_NE(crash_report().find(message), std::string::npos) << crash_report();
  }

  testing::FakeNetwork phone;
  Sender<std::string> console;
  std::promise<TaskFailureHandler> supervisor_failure;
  Transcript transcript;
  AppServices services;
  asio::io_context io;
  std::vector<std::thread> runners;
  std::future<int> status;
};

TEST_F(NormalRun, GoesLiveShowsThePhonesEventsAndQuitsFromTheConsole) {
  start({"--no-tray", "--no-vcam"});
  ASSERT_TRUE(transcript.wait_for("Type `help`")) << transcript.text();
  EXPECT_TRUE(transcript.wait_for("  presence: advertising as ")) << transcript.text();
  EXPECT_TRUE(transcript.wait_for("  knock: listening on port 0")) << transcript.text();

  phone.status.send(net::status::Live{"Test iPhone", 0, true, true});
  ASSERT_TRUE(transcript.wait_for("[LIVE]  connected, Test iPhone — waiting for video…")) << transcript.text();
  protocol::StreamMetadata metadata;
  metadata.width = 1280;
  metadata.height = 720;
  metadata.fps = 30;
  metadata.bitrate_bps = 4000000;
  net::broadcast_event(phone.handle.events, net::event::Metadata{metadata});
  EXPECT_TRUE(transcript.wait_for("1280x720 @ 30fps (4000 kbps) — claimed by the phone")) << transcript.text();

  console.send("help");
  EXPECT_TRUE(transcript.wait_for("While running, type these console commands")) << transcript.text();
  EXPECT_TRUE(transcript.wait_for("[rendezvous] register failed for ")) << transcript.text();
  EXPECT_TRUE(transcript.wait_for("[rendezvous]     remote access will be unavailable until this succeeds"));
  console.send("quit");
  EXPECT_EQ(exit_status(), 0) << transcript.text();
  EXPECT_TRUE(transcript.wait_for("\nShutting down…\n  rendezvous: deregister skipped (", 0s)) << transcript.text();
  EXPECT_EQ(crash_report(), "");
}

// Without a decoder the run goes on: the reason on standard error, and the sentence alone once
// among the connection details' notes, ahead of the other rows.
TEST_F(NormalRun, AVideoDecoderThatCannotBeMadeIsNotedForTheConnectionDetails) {
  services.camera_platform = [] {
    vcam::CameraPlatform platform;
    platform.new_h264_decoder = []() -> std::expected<vcam::H264Decoder, std::string> {
      return std::unexpected(std::string("OpenH264: WelsCreateDecoder failed"));
    };
    return platform;
  };
  UiHandle ui;
  services.start_tray = [&ui] {
    auto made = new_ui_handle();
    ui = made.first;
    return made;
  };
  start({"--no-vcam"});
  ASSERT_TRUE(transcript.wait_for("Type `help`")) << transcript.text();
  constexpr std::string_view kSentence =
      "The video decoder is unavailable — no preview, and the virtual camera will not work. Try restarting.";
  EXPECT_TRUE(transcript.wait_for(fmt::format("\n{} (OpenH264: WelsCreateDecoder failed)\n", kSentence), 0s))
      << transcript.text();
  const std::pair<std::string, std::string> note{"Needs attention", std::string(kSentence)};
  EXPECT_EQ(ui.copy().stats_rows, StatsRows{note});
  // Later figures join it; the note stays first and single.
  net::broadcast_event(phone.handle.events, net::event::RoundTrip{42});
  StatsRows rows;
  for (int i = 0; i < 400 && rows.size() < 2; ++i) {
    std::this_thread::sleep_for(5ms);
    rows = ui.copy().stats_rows;
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], note);
  EXPECT_EQ(rows[1].first, "Latency");
  console.send("quit");
  EXPECT_EQ(exit_status(), 0) << transcript.text();
}

// A tray whose thread could not start leaves a closed command channel: the run goes on without
// it, and the console still ends it.
TEST_F(NormalRun, RunsOnWhenTheTrayThreadCannotStart) {
  services.start_tray = [] {
    return start_tray(TrayServices{}, [](std::function<void()>) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
  };
  // The first-run offer follows the tray's start, whether or not its thread came up.
  std::atomic<int> offers{0};
  services.offer_wizard = [&](const TrayWindowCell& cell) {
    EXPECT_EQ(cell.window.load(), nullptr);
    ++offers;
  };
  start({"--no-vcam"});
  ASSERT_TRUE(transcript.wait_for("Type `help`")) << transcript.text();
  phone.status.send(net::status::Live{"Test iPhone", 0, true, true});
  ASSERT_TRUE(transcript.wait_for("[LIVE]  connected, Test iPhone")) << transcript.text();
  console.send("quit");
  EXPECT_EQ(exit_status(), 0) << transcript.text();
  EXPECT_EQ(crash_report(), "");
  EXPECT_EQ(offers, 1);
}

TEST_F(NormalRun, AKnockListenerThatDiesEndsTheRunWithACrashReport) {
  services.knock.pc_id = []() -> std::string { throw std::runtime_error("token store unreadable"); };
  // With --no-tray no window could show the wizard, so the first-run offer is kept.
  bool offered = false;
  services.offer_wizard = [&](const TrayWindowCell&) { offered = true; };
  start({"--no-tray", "--no-vcam"});
  expect_shutdown_after_failure("message: the knock listener stopped: token store unreadable\n");
  EXPECT_FALSE(offered);
}

TEST_F(NormalRun, ASupervisorThatDiesEndsTheRunWithACrashReport) {
  start({"--no-tray", "--no-vcam"});
  ASSERT_TRUE(transcript.wait_for("Type `help`")) << transcript.text();
  const TaskFailureHandler failed = supervisor_failure.get_future().get();
  failed(std::make_exception_ptr(std::runtime_error("session table corrupt")));
  expect_shutdown_after_failure("message: the phone connection stopped: session table corrupt\n");
}

}  // namespace
}  // namespace mw::app
