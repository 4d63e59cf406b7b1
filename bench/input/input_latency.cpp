// From a phone's touch to the PC's injected input, through a real session.
//
// The phone simulator's session sends a trackpad move every 97 ms (a period that walks through
// every phase of the picture clock) over a sealed loopback session into the program's own main
// loop on a runtime of three threads, as the program runs it; the loop's input engine turns
// each move into a SendInput that the Windows stand-in records. The figure is the time from the
// moment a second subscriber of the connection's event hub sees the decoded Touch to the
// recorded SendInput: once idle, and once while the same session streams video that the loop
// decodes and publishes inline. The yardstick is one picture's decode and publish, measured
// alone beforehand; goal: loaded p95 at most 1.5 times that picture's p95.
//
// input_latency [--seconds N] [--width W] [--height H] [--fps F]

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "camera_stream.hpp"
#include "loopback_session.hpp"
#include "mw/app/app_context.hpp"
#include "mw/app/main_loop.hpp"
#include "mw/win/testing.hpp"
#include "scratch_stand_in_root.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kTouchPeriod = 97ms;
constexpr int kBitrate = 4'000'000;

// The moments of one kind of happening, from any thread.
class Moments {
 public:
  void add(Clock::time_point t) {
    std::lock_guard lock(mutex_);
    times_.push_back(t);
  }
  std::vector<Clock::time_point> get() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

// The second subscriber: the moment each decoded Touch reaches the hub's subscribers.
asio::awaitable<void> stamp_touches(mw::net::OrderedEventReceiver events, Moments& touches) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) co_return;
    if (std::holds_alternative<mw::net::event::Touch>(*event)) touches.add(Clock::now());
  }
}

struct Run {
  std::vector<double> latency_ms;
  std::size_t touches = 0;
  std::size_t injections = 0;
  std::uint64_t pictures = 0;
};

Run measure(const mw::bench::ScenarioSettings& s, bool with_video, mw::vcam::ConsoleOutput quiet) {
  using namespace mw;
  win::testing::SimulatedMachine machine;

  // The phone: a touch move every period, and with video its pictures beside them.
  std::promise<void> script_done;
  phone_sim::SimContext phone;
  phone.options.width = s.width;
  phone.options.height = s.height;
  phone.options.fps = s.fps;
  phone.options.bitrate_bps = kBitrate;
  const int count = static_cast<int>(std::chrono::milliseconds(std::chrono::seconds(s.seconds)) / kTouchPeriod);
  std::string touches = "wait:500ms\n";
  for (int i = 0; i < count; ++i)
    touches += fmt::format("touchEvent:{{\"phase\":\"move\",\"dx\":{},\"dy\":0}}\nwait:{}ms\n", i % 2 ? -6 : 6,
                           kTouchPeriod.count());
  phone.options.script = *phone_sim::parse_script(touches);
  if (with_video) phone.options.beside = *phone_sim::parse_script(fmt::format("metadata,video:{}s", s.seconds + 1));
  phone.out = [&script_done, told = false](const std::string& line) mutable {
    if (!told && line.find("state: script done") != std::string::npos) {
      told = true;
      script_done.set_value();
    }
  };

  // The PC: the program's main loop with its decoder and input engine, on the real session.
  app::MainLoop loop;
  loop.app.output = {[](std::string_view) {}, [](std::string_view) {}};
  // Declared after the loop and the phone: its tasks refer to both until it is gone.
  bench::LoopbackSession session(phone, 3);
  net::OrderedEventReceiver stamps = session.handle.events.subscribe_ordered();
  app::attach_network(loop, session.handle, session.handle.events.subscribe_ordered());
  auto decoder = vcam::new_h264_decoder();
  if (!decoder) std::exit(1);
  loop.camera.decoder.emplace(std::move(*decoder));
  loop.camera.publisher.emplace(nullptr, vcam::StartOutcome::Running, quiet);
  loop.input.start(loop.app);
  auto [console_tx, console_rx] = unbounded_channel<std::string>();
  loop.console_lines = std::move(console_rx);

  Moments touched, injected;
  asio::co_spawn(session.pc_io(), stamp_touches(std::move(stamps), touched), asio::detached);
  std::future<int> loop_done = asio::co_spawn(session.pc_io(), app::run_main_loop(loop), asio::use_future);

  // The recorder's count, watched closely: each new call is one injection.
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    std::size_t seen = win::testing::send_input_call_count();
    while (watching.load()) {
      const std::size_t now = win::testing::send_input_call_count();
      for (; seen < now; ++seen) injected.add(Clock::now());
      std::this_thread::sleep_for(20us);
    }
  });

  session.start();
  if (script_done.get_future().wait_for(std::chrono::seconds(s.seconds + 60)) != std::future_status::ready)
    std::fprintf(stderr, "input_latency: the phone's script did not finish\n");
  std::this_thread::sleep_for(300ms);  // the last touch reaches the engine
  watching.store(false);
  watcher.join();
  (void)console_tx.send("quit");
  (void)loop_done.wait_for(10s);
  session.stop();

  // The n-th Touch made the n-th SendInput (a move is one call, and nothing else injects).
  Run run;
  const auto t = touched.get();
  const auto i = injected.get();
  run.touches = t.size();
  run.injections = i.size();
  run.pictures = loop.camera.decoder ? loop.camera.decoder->frames : 0;
  for (std::size_t k = 0; k < std::min(t.size(), i.size()); ++k)
    run.latency_ms.push_back(std::chrono::duration<double, std::milli>(i[k] - t[k]).count());
  return run;
}

void print(const char* label, const Run& run) {
  std::printf("  %s: %zu touches, %zu injections, %llu pictures decoded; "
              "touch to SendInput p50 %.3f ms, p95 %.3f ms\n",
              label, run.touches, run.injections, static_cast<unsigned long long>(run.pictures),
              mw::bench::percentile(run.latency_ms, 0.50), mw::bench::percentile(run.latency_ms, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
  const mw::bench::ScenarioSettings s =
      mw::bench::parse_scenario(argc, argv, {.seconds = 15, .width = 1280, .height = 720, .fps = 30});
  mw::bench::ScratchStandInRoot root("mw-input-latency");
  const fs::path scratch = fs::temp_directory_path() / fmt::format("mw-input-latency-home-{}", ::getpid());
  for (const char* v : {"ProgramData", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "TEMP"}) {
    fs::create_directories(scratch / v);
    ::setenv(v, (scratch / v).c_str(), 1);
  }
  mw::bench::NullBuffer null_buffer;
  std::ostream null_stream(&null_buffer);
  const mw::vcam::ConsoleOutput quiet{&null_stream, &null_stream, false};

  std::printf("input_latency: a touch every %lld ms for %d s; video %dx%d at %d fps\n",
              static_cast<long long>(kTouchPeriod.count()), s.seconds, s.width, s.height, s.fps);
  const auto stream = mw::bench::encode_stream(s.width, s.height, s.fps, kBitrate, 90);
  const std::vector<double> alone = mw::bench::decode_and_publish_alone(stream, 2, quiet);
  const double picture_p50 = mw::bench::percentile(alone, 0.50), picture_p95 = mw::bench::percentile(alone, 0.95);

  const Run idle = measure(s, false, quiet);
  const Run loaded = measure(s, true, quiet);
  std::printf("  one picture's decode and publish, alone: p50 %.2f ms, p95 %.2f ms\n", picture_p50, picture_p95);
  print("idle", idle);
  print("during video", loaded);
  const double loaded_p95 = mw::bench::percentile(loaded.latency_ms, 0.95);
  const bool paired = idle.touches == idle.injections && loaded.touches == loaded.injections && idle.touches > 0;
  std::printf("  loaded p95 / picture p95: %.2f (goal <= 1.5): %s%s\n", loaded_p95 / picture_p95,
              loaded_p95 <= 1.5 * picture_p95 ? "met" : "NOT met",
              paired ? "" : " — touches and injections did not pair one to one");
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return paired ? 0 : 1;
}
