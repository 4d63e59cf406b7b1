// fake-display-driver: the extended-display driver as the main program sees it, for tests.
//
//   fake-display-driver [--version N] [--fps N] [--log FILE] [--stamp-log FILE] [--reply TEXT]
//                       [--no-line-feed] [--silent] [--repeat-sequence] [--bad-stride]
//                       [--short-file]
//
// It listens on the display driver's pipe (the stand-in's socket under MW_WIN_ROOT) and
// answers each connection's one line: PING with "PONG <version>"; "MONITOR <w> <h>" by making
// the display ring at that size, publishing the monitor to the stand-in's desktop and writing
// stamped pictures (1, 2, 3, ... in the frame stamp's bar) at --fps, then "OK"; "MONITOR OFF"
// by removing the monitor and stopping the pictures, then "OK". Every command line is printed
// ("command: <line>") and appended to --log. A driver that is absent is one not started.
// --stamp-log FILE appends "NUMBER NANOSECONDS" for every picture (the monotonic clock, which
// every process on the machine shares, taken as the driver starts drawing it), to measure the
// latency to a phone that logs when it shows each number.
//
// Misbehaviours: --reply TEXT answers every request with TEXT; --no-line-feed leaves the line
// feed off the reply (the connection still closes); --silent reads the request and never
// answers (the connection stays open until the client leaves); --repeat-sequence publishes
// one picture per monitor and no more; --bad-stride writes a header whose stride is not
// width x 4; --short-file leaves the ring one buffer long.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mw/base/files.hpp"
#include "mw/tools/frame_stamp.hpp"
#include "mw/vcam/frame_ring.hpp"
#include "mw/virtual_display/display_ring.hpp"
#include "mw/win/testing/display.hpp"
#include "mw/win/testing/named_pipe.hpp"

namespace {

struct Options {
  std::uint32_t version = 1;
  std::uint32_t fps = 30;
  std::optional<std::string> log;
  std::optional<std::string> stamp_log;
  std::optional<std::string> reply;
  bool no_line_feed = false;
  bool silent = false;
  bool repeat_sequence = false;
  bool bad_stride = false;
  bool short_file = false;
};

std::optional<std::uint32_t> number(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

void log_command(const Options& o, std::string_view line) {
  std::printf("command: %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stdout);
  if (o.log) std::ofstream(*o.log, std::ios::app) << line << '\n';
}

// The monitor and its pictures. The picture thread writes while a monitor is on.
class Display {
 public:
  explicit Display(const Options& o)
      : options_(o),
        stamp_log_(o.stamp_log ? std::fopen(o.stamp_log->c_str(), "a") : nullptr, &close_log),
        thread_([this] { run(); }) {}
  ~Display() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  std::string monitor(std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex_);
    ring_.reset();
    const auto path = mw::virtual_display::display_ring_path();
    if (!path) return "ERR " + mw::vcam::no_ring_folder_text();
    auto ring = mw::vcam::create_frame_ring_at(*path, width, height, options_.fps);
    if (!ring) return "ERR " + ring.error();
    ring_.emplace(std::move(*ring));
    published_ = 0;
    number_ = 0;
    publish_locked();  // the first picture is there before the answer
    if (auto w = mw::write_file_atomic(mw::win::testing::published_monitor_file(),
                                       fmt::format("{{\"width\":{},\"height\":{}}}", width, height));
        !w)
      return "ERR cannot publish the monitor";
    wake_.notify_all();
    return "OK";
  }

  std::string off() {
    std::lock_guard lock(mutex_);
    ring_.reset();
    std::error_code ec;
    std::filesystem::remove(mw::win::testing::published_monitor_file(), ec);
    return "OK";
  }

 private:
  void publish_locked() {
    if (!ring_) return;
    if (options_.repeat_sequence && published_ > 0) return;
    const auto w = ring_->width(), h = ring_->height();
    const std::uint64_t n = ++number_;
    if (stamp_log_) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      std::fprintf(stamp_log_.get(), "%llu %lld\n", static_cast<unsigned long long>(n),
                   static_cast<long long>(std::chrono::nanoseconds(now).count()));
      std::fflush(stamp_log_.get());
    }
    ring_->publish_with([&](std::uint8_t* back) {
      // A grey that moves with the number, so that the encoder has something to code, under
      // the stamp's bar.
      const std::uint32_t grey = 0x40 + static_cast<std::uint32_t>(n % 64);
      const std::uint32_t pixel = 0xFF000000u | grey << 16 | grey << 8 | grey;
      auto* words = reinterpret_cast<std::uint32_t*>(back);
      std::fill(words, words + std::size_t{w} * h, pixel);
      mw::tools::draw_frame_stamp_bgra({back, std::size_t{w} * h * 4}, static_cast<int>(w), static_cast<int>(h), n);
    });
    ++published_;
    const auto path = mw::virtual_display::display_ring_path().value_or(std::filesystem::path());
    if (options_.bad_stride) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      const std::uint32_t stride = w * 4 + 4;
      if (fd >= 0) {
        (void)!::pwrite(fd, &stride, 4, mw::vcam::ring_offset::stride);
        ::close(fd);
      }
    }
    if (options_.short_file) {
      ring_.reset();  // never write into a file that shrank under the mapping
      std::error_code ec;
      std::filesystem::resize_file(path, mw::vcam::kRingHeaderSize + std::uint64_t{w} * h * 4, ec);
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    auto next = std::chrono::steady_clock::now();
    while (!quit_) {
      next += std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(options_.fps, 1));
      wake_.wait_until(lock, next, [&] { return quit_; });
      if (quit_) break;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;
      publish_locked();
    }
  }

  static int close_log(std::FILE* f) { return f ? std::fclose(f) : 0; }

  const Options& options_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stamp_log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  std::optional<mw::vcam::FrameRingWriter> ring_;
  std::uint64_t published_ = 0;
  std::uint64_t number_ = 0;
  std::thread thread_;
};

std::string answer(Display& display, const Options& o, std::string_view line) {
  if (o.reply) return *o.reply;
  if (line == "PING") return fmt::format("PONG {}", o.version);
  if (line == "MONITOR OFF") return display.off();
  if (line.starts_with("MONITOR ")) {
    const std::string_view rest = line.substr(8);
    const auto blank = rest.find(' ');
    const auto w = number(rest.substr(0, blank));
    const auto h = blank == std::string_view::npos ? std::nullopt : number(rest.substr(blank + 1));
    if (!w || !h || *w == 0 || *h == 0 || *w > 8192 || *h > 8192) return "ERR bad size";
    return display.monitor(*w, *h);
  }
  return "ERR unknown command";
}

int usage(std::FILE* to = stderr) {
  std::fprintf(to,
               "usage: fake-display-driver [--version N] [--fps N] [--log FILE] [--stamp-log FILE] [--reply TEXT]\n"
               "                           [--no-line-feed] [--silent] [--repeat-sequence] [--bad-stride]\n"
               "                           [--short-file]\n");
  return to == stderr ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (a == "--help") return usage(stdout);
    if (a == "--version" || a == "--fps") {
      const auto v = value();
      const auto n = v ? number(*v) : std::nullopt;
      if (!n) return usage();
      (a == "--version" ? o.version : o.fps) = *n;
    } else if (a == "--log" || a == "--reply" || a == "--stamp-log") {
      const auto v = value();
      if (!v) return usage();
      (a == "--log" ? o.log : a == "--reply" ? o.reply : o.stamp_log) = std::string(*v);
    } else if (a == "--no-line-feed") o.no_line_feed = true;
    else if (a == "--silent") o.silent = true;
    else if (a == "--repeat-sequence") o.repeat_sequence = true;
    else if (a == "--bad-stride") o.bad_stride = true;
    else if (a == "--short-file") o.short_file = true;
    else return usage();
  }
  ::signal(SIGPIPE, SIG_IGN);

  const auto path = mw::win::testing::named_pipe_socket(u"MyrtlewaveVDisplay");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::remove(path, ec);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "fake-display-driver: socket path too long: %s\n", path.c_str());
    return 1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    std::fprintf(stderr, "fake-display-driver: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("listening: %s\n", path.c_str());
  std::fflush(stdout);

  Display display(o);
  for (;;) {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::string line;
    char ch;
    while (::read(c, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    log_command(o, line);
    if (o.silent) {
      // Held open, unanswered, until the client gives up and closes its end.
      while (::read(c, &ch, 1) > 0) {
      }
    } else {
      std::string reply = answer(display, o, line);
      if (!o.no_line_feed) reply += '\n';
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }
  return 0;
}
