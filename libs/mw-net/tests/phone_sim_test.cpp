// The PC's side of the phone connection against the real phone simulator, run as a child
// process listening on 127.0.0.1: pairing, the verified and sealed session that follows, the
// stream the simulator's script sends, and the phone's refusals.
#include "mw/net/supervisor.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "mw/base/files.hpp"
#include "mw/net/token.hpp"

extern char** environ;

namespace mw::net {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using protocol::FrameKind;

const fs::path kPhoneSim = fs::path(MW_BINARY_DIR) / "bin" / "phone-sim";

// The simulator as a child process; its standard output is collected line by line.
class PhoneSim {
 public:
  explicit PhoneSim(std::vector<std::string> args) {
    args.insert(args.begin(), kPhoneSim.string());
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      std::string pending;
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          std::lock_guard lock(mutex_);
          lines_.push_back(pending.substr(0, nl));
          pending.erase(0, nl + 1);
          changed_.notify_all();
        }
      }
      ::close(fd);
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~PhoneSim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    reader_.join();
  }
  PhoneSim(const PhoneSim&) = delete;
  PhoneSim& operator=(const PhoneSim&) = delete;

  bool started() const { return pid_ > 0; }

  // The first line containing `text`, waiting (real time) for it.
  std::optional<std::string> line_with(std::string_view text, std::chrono::milliseconds wait = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, wait, [&] {
      for (const auto& l : lines_)
        if (l.find(text) != std::string::npos) {
          found = l;
          return true;
        }
      return ended_;
    });
    return found;
  }

  // The port from "state: listening on 127.0.0.1:PORT".
  std::uint16_t port() {
    auto l = line_with("state: listening on ");
    if (!l) return 0;
    const auto colon = l->rfind(':');
    std::uint16_t port = 0;
    std::from_chars(l->data() + colon + 1, l->data() + l->size(), port);
    return port;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

// One run of the PC's phone connection on its own runtime; nothing leaves loopback (no
// browse, no probes, no scans).
class Pc {
 public:
  explicit Pc(const fs::path& store) {
    NetworkServices services = default_network_services();
    services.browse = [](const boost::asio::any_io_executor&, const std::string&)
        -> std::expected<Receiver<BrowseEvent>, discovery::DiscoveryError> {
      return std::unexpected(discovery::DiscoveryError::other("no browsing in this test"));
    };
    services.connect_from_interface = [](std::string host, std::uint16_t port) {
      return connect_ordinary(std::move(host), port);
    };
    services.connect_ordinary = services.connect_from_interface;
    services.probe_address = [](std::string, std::uint16_t)
        -> boost::asio::awaitable<std::optional<std::string>> { co_return std::nullopt; };
    services.scan_subnet = services.probe_address;
    services.local_ipv4_texts = [] { return std::vector<std::string>{}; };
    services.on_phone_hotspot = [] { return false; };
    services.is_lan_address = [](std::string_view) { return true; };
    NetworkConfig config;
    config.app_version = "1.0.22";
    config.store_path = store;
    handle_.emplace(start_network(io_.get_executor(), config, std::move(services)));
    events_.emplace(subscribe_events(*handle_));
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Pc() {
    handle_.reset();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  NetworkHandle& handle() { return *handle_; }

  // Drains the events into `seen`; waits (real time) until `pred` holds.
  bool until(const std::function<bool()>& pred, std::chrono::milliseconds wait = 10s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      while (auto e = events_->try_recv()) seen.push_back(std::move(*e));
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  bool saw_status(const ConnectionStatus& s) const {
    for (const auto& e : seen)
      if (auto* st = std::get_if<event::Status>(&e); st && st->status == s) return true;
    return false;
  }
  std::optional<status::Live> live() const {
    for (const auto& e : seen)
      if (auto* st = std::get_if<event::Status>(&e))
        if (auto* l = std::get_if<status::Live>(&st->status)) return *l;
    return std::nullopt;
  }
  template <typename T>
  bool saw() const {
    for (const auto& e : seen)
      if (std::holds_alternative<T>(e)) return true;
    return false;
  }
  bool saw_media(FrameKind kind) const {
    for (const auto& e : seen)
      if (auto* m = std::get_if<event::Media>(&e); m && m->kind == kind && !m->data.empty())
        return true;
    return false;
  }

  std::vector<NetworkEvent> seen;

 private:
  boost::asio::io_context io_{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
  std::optional<NetworkHandle> handle_;
  std::optional<EventReceiver> events_;
};

class PhoneSimTest : public ::testing::Test {
 protected:
  PhoneSimTest() {
    std::string templ = (fs::temp_directory_path() / "mw-net-sim-XXXXXX").string();
    EXPECT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    ::setenv("APPDATA", (root_ / "appdata").c_str(), 1);
    ::setenv("MW_WIN_ROOT", (root_ / "win").c_str(), 1);
  }
  ~PhoneSimTest() override {
    ::unsetenv("APPDATA");
    ::unsetenv("MW_WIN_ROOT");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void SetUp() override {
    if (!fs::exists(kPhoneSim)) GTEST_SKIP() << kPhoneSim << " is not built";
  }

  fs::path store() const { return root_ / "appdata" / "Myrtlewave" / "tokens.json"; }
  std::vector<std::string> sim_args(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--port", "0", "--state", (root_ / "phone.json").string(),
                                     "--name", "Pocket", "--size", "160x120", "--once"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  fs::path root_;
};

TEST_F(PhoneSimTest, PairsThenReachesASealedVerifiedSessionCarryingTheScript) {
  const std::string script = "metadata,video:12f,audio:5f,touch:tap";
  {
    PhoneSim sim(sim_args({"--script", script}));
    ASSERT_TRUE(sim.started());
    const auto port = sim.port();
    ASSERT_NE(port, 0) << sim.output();
    Pc pc(store());
    connect_to(pc.handle(), "127.0.0.1", port);
    ASSERT_TRUE(pc.until([&] { return pc.live().has_value(); })) << sim.output();
    EXPECT_FALSE(pc.live()->verified);
    EXPECT_FALSE(pc.live()->encrypted);
    // The pairing is filed under the phone's own name once it reported it.
    ASSERT_TRUE(pc.until([&] {
      auto text = read_file(store());
      if (!text) return false;
      auto data = decode_token_store(*text);
      return data && data->tokens.contains("Pocket");
    })) << sim.output();
    EXPECT_TRUE(sim.line_with("new pairing token made for this PC"));
  }
  {
    PhoneSim sim(sim_args({"--script", script}));
    const auto port = sim.port();
    ASSERT_NE(port, 0) << sim.output();
    Pc pc(store());
    connect_to(pc.handle(), "127.0.0.1", port);
    ASSERT_TRUE(pc.until([&] { return pc.live().has_value(); })) << sim.output();
    EXPECT_TRUE(pc.live()->verified);
    EXPECT_TRUE(pc.live()->encrypted);
    EXPECT_TRUE(sim.line_with("live (sealed aead-v1)"));
    EXPECT_TRUE(pc.until([&] {
      return pc.saw<event::Metadata>() && pc.saw_media(FrameKind::Sps) &&
             pc.saw_media(FrameKind::Pps) && pc.saw_media(FrameKind::Video) &&
             pc.saw<event::Audio>() && pc.saw<event::Touch>();
    })) << sim.output();
    for (const auto& e : pc.seen) {
      if (auto* m = std::get_if<event::Metadata>(&e)) {
        EXPECT_EQ(m->metadata.device_name, "Pocket");
      }
    }
  }
  {
    // A phone that cannot prove it holds the pairing is refused, and not dialled again.
    PhoneSim sim(sim_args({"--wrong-proof"}));
    const auto port = sim.port();
    ASSERT_NE(port, 0) << sim.output();
    Pc pc(store());
    connect_to(pc.handle(), "127.0.0.1", port);
    EXPECT_TRUE(pc.until([&] { return pc.saw_status(status::Offline{"Could not verify the iPhone"}); }))
        << sim.output();
    EXPECT_FALSE(pc.live());
  }
}

TEST_F(PhoneSimTest, RefusalsShowAsTheirStatuses) {
  struct Case {
    std::vector<std::string> args;
    ConnectionStatus expected;
  };
  const Case cases[] = {
      {{"--deny"}, status::Offline{"The iPhone denied the connection"}},
      {{"--busy", "Lab PC"}, status::InUse{"Lab PC"}},
  };
  for (const auto& c : cases) {
    PhoneSim sim(sim_args(c.args));
    const auto port = sim.port();
    ASSERT_NE(port, 0) << sim.output();
    Pc pc(store());
    connect_to(pc.handle(), "127.0.0.1", port);
    EXPECT_TRUE(pc.until([&] { return pc.saw_status(c.expected); })) << c.args[0] << "\n" << sim.output();
    EXPECT_FALSE(pc.live()) << c.args[0];
  }
}

}  // namespace
}  // namespace mw::net
