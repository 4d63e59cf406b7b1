// How long a touch waits for the main loop while the phone streams camera video.
//
// The main loop decodes and publishes every picture itself, so a touch that arrives behind a
// picture waits for that picture's decode and publish. This runs the program's own main loop
// (routing table, camera feature with a real decoder and camera ring) on a runtime of three
// threads, as the program does, and plays the session's reader: it publishes the H.264 units of
// a 1920x1080 stream at 30 pictures a second into the phone connection's event hub, and a touch
// every 97 ms (a period that walks through every phase of the picture clock). The time from a
// touch's publication (its arrival at the session) to the moment the loop's touch handler ran
// is the figure; the cost of one picture's decode and publish, measured alone beforehand, is
// the yardstick.
//
// touch_latency [--seconds N] [--width W] [--height H] [--fps F]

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
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "camera_stream.hpp"
#include "mw/app/app_context.hpp"
#include "mw/app/main_loop.hpp"
#include "mw/base/clock.hpp"
#include "mw/net/network.hpp"
#include "mw/vcam/h264_decoder.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using mw::bench::percentile;

}  // namespace

int main(int argc, char** argv) {
  const mw::bench::ScenarioSettings s = mw::bench::parse_scenario(argc, argv, {});
  const auto scratch = std::filesystem::temp_directory_path() / fmt::format("mw-touch-latency-{}", ::getpid());
  std::filesystem::create_directories(scratch);
  for (const char* v : {"ProgramData", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "TEMP"}) {
    std::filesystem::create_directories(scratch / v);
    ::setenv(v, (scratch / v).c_str(), 1);
  }
  mw::bench::NullBuffer null_buffer;
  std::ostream null_stream(&null_buffer);
  const mw::vcam::ConsoleOutput quiet{&null_stream, &null_stream, false};

  std::printf("touch_latency: %dx%d at %d fps for %d s\n", s.width, s.height, s.fps, s.seconds);
  const std::vector<mw::bench::Picture> stream = mw::bench::encode_stream(s.width, s.height, s.fps, 6'000'000, 90);
  const std::vector<double> alone = mw::bench::decode_and_publish_alone(stream, 2, quiet);

  // The program's main loop, wired to a phone connection whose other end is this program.
  mw::app::MainLoop loop;
  loop.app.output = {[](std::string_view) {}, [](std::string_view) {}};
  auto [commands_tx, commands_rx] = mw::unbounded_channel<mw::net::SupervisorCommand>();
  auto [status_tx, status_rx] = mw::watch_channel<mw::net::ConnectionStatus>(
      mw::net::status::Live{"Bench iPhone", 0, true, true});
  auto [diag_tx, diag_rx] = mw::watch_channel<mw::net::ConnectionDiagnostics>({});
  const mw::net::EventSender hub = mw::net::new_event_sender();
  mw::app::LoopEvents events = hub.subscribe_ordered();
  mw::app::attach_network(loop,
                          mw::net::NetworkHandle{commands_tx, hub, status_rx, diag_rx,
                                                 std::make_shared<mw::net::StreamingPhoneCell>()},
                          std::move(events));
  auto decoder = mw::vcam::new_h264_decoder();
  if (!decoder) return 1;
  loop.camera.decoder.emplace(std::move(*decoder));
  loop.camera.publisher.emplace(nullptr, mw::vcam::StartOutcome::Running, quiet);
  auto [console_tx, console_rx] = mw::unbounded_channel<std::string>();
  loop.console_lines = std::move(console_rx);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> runtime;
  for (int i = 0; i < 3; ++i) runtime.emplace_back([&io] { io.run(); });
  std::future<int> loop_done = asio::co_spawn(io, mw::app::run_main_loop(loop), asio::use_future);

  // The touch handler stamps last_phone_input_micros; a watcher pairs each new stamp with the
  // touch that was published last (touches are far enough apart for one at a time).
  std::atomic<std::uint64_t> published_at{0};
  std::atomic<bool> watching{true};
  std::vector<double> latency_ms;
  std::thread watcher([&] {
    std::uint64_t seen = mw::app::last_phone_input_micros.load();
    while (watching.load()) {
      const std::uint64_t now = mw::app::last_phone_input_micros.load();
      if (now != seen) {
        seen = now;
        const std::uint64_t sent = published_at.load();
        if (sent != 0 && now >= sent) latency_ms.push_back(static_cast<double>(now - sent) / 1000.0);
      }
      std::this_thread::sleep_for(50us);
    }
  });

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(s.seconds);
  const auto period = std::chrono::nanoseconds(1'000'000'000 / s.fps);
  auto video = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto at = std::chrono::steady_clock::now();
    for (std::size_t i = 0; at < until; ++i, at += period) {
      timer.expires_at(at);
      co_await timer.async_wait(asio::use_awaitable);
      for (const auto& [kind, unit] : stream[i % stream.size()].units) {
        // Made outside the co_await: GCC 12 mangles aggregate temporaries inside one.
        mw::net::NetworkEvent media = mw::net::event::Media{kind, mw::SharedBytes(unit)};
        co_await hub.publish(std::move(media));
      }
    }
  };
  auto touches = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto at = std::chrono::steady_clock::now() + 500ms;  // after the first pictures
    for (; at < until; at += 97ms) {
      timer.expires_at(at);
      co_await timer.async_wait(asio::use_awaitable);
      published_at.store(mw::unix_micros_now());
      mw::protocol::TouchEvent touch;
      touch.phase = mw::protocol::TouchPhase::Move;
      mw::net::NetworkEvent event = mw::net::event::Touch{touch};
      co_await hub.publish(std::move(event));
    }
  };
  auto video_done = asio::co_spawn(io, video(), asio::use_future);
  auto touches_done = asio::co_spawn(io, touches(), asio::use_future);
  video_done.get();
  touches_done.get();
  std::this_thread::sleep_for(200ms);  // the last touch reaches its handler

  (void)console_tx.send("quit");
  const int status = loop_done.get();
  watching.store(false);
  watcher.join();
  work.reset();
  for (auto& t : runtime) t.join();

  const double touch_p50 = percentile(latency_ms, 0.50), touch_p95 = percentile(latency_ms, 0.95);
  const double touch_max = latency_ms.empty() ? 0 : *std::max_element(latency_ms.begin(), latency_ms.end());
  const double picture_p50 = percentile(alone, 0.50), picture_p95 = percentile(alone, 0.95);
  std::printf("  one picture's decode and publish, alone: p50 %.2f ms, p95 %.2f ms\n", picture_p50, picture_p95);
  std::printf("  touch arrival to its handler (%zu touches): p50 %.2f ms, p95 %.2f ms, max %.2f ms\n",
              latency_ms.size(), touch_p50, touch_p95, touch_max);
  std::printf("  pictures decoded by the loop: %llu\n",
              static_cast<unsigned long long>(loop.camera.decoder ? loop.camera.decoder->frames : 0));
  std::printf("  goal (touch p95 <= one picture's decode and publish, p95): %s\n",
              touch_p95 <= picture_p95 ? "met" : "NOT met");
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return status;
}
