// fake-link-app: plays the main program on mw-link-host's app port, for tests and demos.
//
// Connects to 127.0.0.1:<port>, sends the per-run secret first when MYRTLEWAVE_LINK_APP_SECRET
// is set, then frame lines of an encoded moving test pattern and, when asked, Opus audio lines.
// Every line the host sends is printed as "host: <line>"; "idr" forces the next picture to be a
// key picture and a grant line is answered with the matching role line, as the main program does.
//
// With --serve PORT it plays the other side instead: the host's app port toward the main
// program's share bridge. It listens on 127.0.0.1:PORT, takes one connection, prints every line
// the program writes as "app: <line>", and writes the lines given as "send LINE" on stdin.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "media.hpp"

namespace {

namespace net = boost::asio;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage =
    "usage: fake-link-app [--port 9300] [--size 640x360] [--fps 30] [--bitrate 1000000]\n"
    "                     [--keyint 60] [--frames N] [--audio] [--paused] [--no-role-answers]\n"
    "                     [--epoch-timestamps]\n"
    "       fake-link-app --serve PORT   (stdin: send LINE | close | quit)\n"
    "env:   MYRTLEWAVE_LINK_APP_SECRET, sent as the first line when set\n"
    "stdin: send LINE | pause | resume | idr | close | quit\n";

struct Options {
  std::uint16_t port = 9300;
  mw::tools::VideoSettings video;
  std::uint64_t frames = 0;  // 0: no limit
  bool audio = false;
  bool paused = false;
  bool role_answers = true;
  // Frame timestamps on the system clock (microseconds since 1970), so that another process on
  // this machine can measure how long a picture took to reach it.
  bool epoch_timestamps = false;
  std::optional<std::uint16_t> serve;  // play the host's app port on this port
};

std::mutex out_mutex;
void say(std::string_view line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::_Exit(status);
}

[[noreturn]] void usage_exit(int status) {
  std::fputs(kUsage.data(), stderr);
  std::exit(status);
}

template <class T>
T read_number(std::string_view text) {
  T v{};
  const auto* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc{} || p != end || text.empty()) usage_exit(2);
  return v;
}

Options parse_options(int argc, char** argv) {
  Options o;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto value = [&](std::size_t& i) -> std::string_view {
    if (i + 1 >= args.size()) usage_exit(2);
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto a = args[i];
    if (a == "-h" || a == "--help") usage_exit(0);
    else if (a == "--port") o.port = read_number<std::uint16_t>(value(i));
    else if (a == "--size") {
      const auto s = value(i);
      const auto x = s.find('x');
      if (x == std::string_view::npos) usage_exit(2);
      o.video.width = read_number<int>(s.substr(0, x));
      o.video.height = read_number<int>(s.substr(x + 1));
    } else if (a == "--fps") o.video.fps = read_number<int>(value(i));
    else if (a == "--bitrate") o.video.bitrate = read_number<int>(value(i));
    else if (a == "--keyint") o.video.keyint = read_number<int>(value(i));
    else if (a == "--frames") o.frames = read_number<std::uint64_t>(value(i));
    else if (a == "--audio") o.audio = true;
    else if (a == "--paused") o.paused = true;
    else if (a == "--no-role-answers") o.role_answers = false;
    else if (a == "--epoch-timestamps") o.epoch_timestamps = true;
    else if (a == "--serve") o.serve = read_number<std::uint16_t>(value(i));
    else usage_exit(2);
  }
  return o;
}

class App {
 public:
  App(net::io_context& io, Options o) : socket_(io), opt_(std::move(o)), start_(Clock::now()) {}

  void connect() {
    boost::system::error_code ec;
    socket_.connect(tcp::endpoint(net::ip::address_v4::loopback(), opt_.port), ec);
    if (ec) {
      std::fprintf(stderr, "fake-link-app: cannot connect to 127.0.0.1:%u: %s\n", unsigned{opt_.port},
                   ec.message().c_str());
      finish(1);
    }
    socket_.set_option(tcp::no_delay(true), ec);
    say("connected to 127.0.0.1:" + std::to_string(opt_.port));
    if (const char* secret = std::getenv("MYRTLEWAVE_LINK_APP_SECRET"); secret && *secret) {
      write_line(secret);
      say("sent the per-run secret");  // never the secret itself
    }
  }

  void write_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::lock_guard lock(write_mutex_);
    boost::system::error_code ec;
    net::write(socket_, net::buffer(text), ec);
    if (ec) {
      // The host ends the room by closing the connection; a write may notice that first.
      say("write failed: " + ec.message());
      finish(0);
    }
  }

  // The host's lines, until it closes the connection.
  void read_host_lines() {
    net::streambuf buffer;
    for (;;) {
      boost::system::error_code ec;
      const auto n = net::read_until(socket_, buffer, '\n', ec);
      if (ec) {
        say(ec == net::error::eof ? "host closed the connection" : "host connection failed: " + ec.message());
        finish(0);
      }
      std::string line(net::buffers_begin(buffer.data()), net::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(n - 1));
      buffer.consume(n);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      say("host: " + line);
      if (line == "idr") {
        idr_wanted_ = true;
      } else if (opt_.role_answers) {
        if (auto role = mw::tools::role_answer_for(line)) {
          write_line(*role);
          say("sent " + *role);
        }
      }
    }
  }

  void command(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("send ")) {
      write_line(line.substr(5));
    } else if (line == "send") {
      write_line("");
    } else if (line == "pause") {
      paused_ = true;
    } else if (line == "resume") {
      paused_ = false;
    } else if (line == "idr") {
      idr_wanted_ = true;
    } else if (line == "close") {
      boost::system::error_code ignored;
      {
        std::lock_guard lock(write_mutex_);
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
      }
      say("closed the connection");
      finish(0);
    } else if (line == "quit") {
      finish(0);
    } else if (!line.empty()) {
      say("error: unknown command " + std::string(line));
    }
  }

  void run_video() {
    auto source = mw::tools::H264Source::create(opt_.video);
    if (!source) {
      say("error: " + source.error());
      finish(1);
    }
    const auto period = std::chrono::microseconds(1'000'000 / std::max(1, opt_.video.fps));
    auto next = Clock::now();
    std::uint64_t sent = 0;
    for (;;) {
      next += period;
      std::this_thread::sleep_until(next);
      if (paused_) continue;
      if (opt_.frames != 0 && sent >= opt_.frames) {
        say("sent " + std::to_string(sent) + " frames; video stopped");
        return;
      }
      auto picture = source->next(idr_wanted_.exchange(false));
      if (!picture) continue;
      const auto stamp = frame_timestamp();
      write_line(mw::tools::frame_line(*picture, stamp));
      if (++sent == 1 && opt_.epoch_timestamps) say("first frame timestampMicros=" + std::to_string(stamp));
      if (picture->idr)
        say("sent key frame n=" + std::to_string(sent) + " profile-level-id=" + mw::tools::profile_level_id(picture->sps));
    }
  }

  void run_audio() {
    auto tone = mw::tools::OpusTone::create();
    if (!tone) {
      say("error: " + tone.error());
      return;
    }
    auto next = Clock::now();
    std::uint64_t sent = 0;
    for (;;) {
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
      if (paused_) continue;
      if (auto packet = tone->next()) {
        write_line(mw::tools::audio_line(*packet, 20000));
        if (++sent == 1) say("sent the first audio packet");
      }
    }
  }

  std::atomic<bool> paused_{false};
  const Options& options() const { return opt_; }

 private:
  std::uint64_t frame_timestamp() const {
    if (!opt_.epoch_timestamps) return micros_since_start();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }

  std::uint64_t micros_since_start() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count());
  }

  tcp::socket socket_;
  Options opt_;
  Clock::time_point start_;
  std::mutex write_mutex_;
  std::atomic<bool> idr_wanted_{false};
};

// The host's side of the bridge: one connection, its lines printed, stdin's lines sent.
[[noreturn]] void serve(std::uint16_t port) {
  net::io_context io;
  boost::system::error_code ec;
  tcp::acceptor acceptor(io);
  const tcp::endpoint at(net::ip::address_v4::loopback(), port);
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(1, ec);
  if (ec) {
    std::fprintf(stderr, "fake-link-app: cannot listen on 127.0.0.1:%u: %s\n", unsigned{port}, ec.message().c_str());
    finish(1);
  }
  say("serving on 127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
  tcp::socket socket(io);
  acceptor.accept(socket, ec);
  if (ec) finish(1);
  say("accepted the bridge");
  std::mutex write_mutex;
  std::thread([&socket, &write_mutex] {
    std::string line;
    while (std::getline(std::cin, line)) {
      boost::system::error_code ignored;
      std::lock_guard lock(write_mutex);
      if (line.starts_with("send ")) {
        net::write(socket, net::buffer(line.substr(5) + "\n"), ignored);
      } else if (line == "close") {
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        say("closed the connection");
      } else if (line == "quit") {
        finish(0);
      } else if (!line.empty()) {
        say("error: unknown command " + line);
      }
    }
    finish(0);
  }).detach();
  net::streambuf buffer;
  for (;;) {
    net::read_until(socket, buffer, '\n', ec);
    if (ec) break;
    std::istream in(&buffer);
    std::string line;
    std::getline(in, line);
    say("app: " + line);
  }
  say("the bridge ended");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (options.serve) serve(*options.serve);
  net::io_context io;
  App app(io, options);
  app.paused_ = options.paused;
  app.connect();
  std::thread([&app] { app.read_host_lines(); }).detach();
  std::thread([&app] {
    std::string line;
    while (std::getline(std::cin, line)) app.command(line);
  }).detach();
  if (options.audio) std::thread([&app] { app.run_audio(); }).detach();
  app.run_video();
  // Video is done; stay connected for the host's lines and the commands.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
