#include "features/update.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/base/files.hpp"
#include "mw/win/testing.hpp"

namespace mw::app::update {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

TEST(UpdateVersions, ComparedAsNumberSequences) {
  const std::pair<std::string, bool> cases[] = {
      {"1.0.22", false},       {"1.0.23", true},        {"1.1", true},     {"1.0.022", false},
      {"1.0.22.0", true},      {"1.0.22.1", true},      {"1.0.21", false}, {"1.0.23-beta", false},
      {"v1.0.23", false},      {"1..23", false},        {" 1.0.23\t", true}, {"+1.0.+23", true},
      {"1.0.18446744073709551616", false},            {"", false},       {"2.", false},
      {"1.0.23/../x", false},  {"1.0.23\n", true},
  };
  for (const auto& [offered, newer] : cases) EXPECT_EQ(is_newer(offered, kProductVersion), newer) << offered;
  EXPECT_EQ(version_parts(" +1.2.3 "), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(UpdateUrls, HttpsOrPlainLoopbackOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"https://updates.example.org/p.msi", true},
      {"http://localhost:8080/p.msi", true},
      {"http://127.0.0.1/p.msi", true},
      {"http://localhost", false},
      {"http://localhost.evil.org/p.msi", false},
      {"http://127.0.0.10/p.msi", false},
      {"HTTPS://updates.example.org/p.msi", false},
      {"ftp://127.0.0.1/p.msi", false},
      {"http://127.0.0.1:80@example.org/p.msi", false},
      {"http://localhost:x@example.org/", false},
      {"https://user:pw@updates.example.org/p.msi", false},
      {"https://", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(url_allowed(url), ok) << url;
}

TEST(UpdateManifest, ReadsTheRecordStrictly) {
  const auto m = parse_manifest(R"({"notes":null,"version":"1.0.23","msi":"https://a/p.msi","sig":"https://a/p.sig","x":1})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (Manifest{"1.0.23", "https://a/p.msi", "https://a/p.sig", std::nullopt}));
  EXPECT_EQ(parse_manifest(R"(["1.0.23","m","s","n"])")->notes, "n");
  for (const char* bad : {R"({"version":"1.0.23","msi":"m"})", R"({"version":"1","version":"2","msi":"m","sig":"s"})",
                          R"({"version":123,"msi":"m","sig":"s"})", "not json", R"({"version":"1","msi":"m","sig":"s"} x)"})
    EXPECT_FALSE(parse_manifest(bad)) << bad;
}

TEST(UpdateAttemptMemory, OnlyTheSameVersionWithinADay) {
  const std::uint64_t now = 1'000'000;
  const std::pair<std::string, bool> cases[] = {
      {"1.0.23 999400\n", true},  {"1.0.23 +999400", true}, {"1.0.23 913600", false},  // 24 h ago
      {"1.0.23 1000001", false},  {"1.0.23", false},        {"1.0.24 999400", false},
      {"1.0.23 -5", false},       {"1.0.23 99x", false},
  };
  for (const auto& [memory, recent] : cases) EXPECT_EQ(attempted_recently(memory, "1.0.23", now), recent) << memory;
}

TEST(UpdateScript, FifteenLinesByteForByte) {
  const auto script = finish_script(4242, "C:\\Users\\A B\\update\\Myrtlewave-1.0.23.msi", "C:\\Users\\A B\\log 100%.txt",
                                    "C:\\Program Files\\Myrtlewave\\myrtlewave.exe");
  ASSERT_TRUE(script);
  EXPECT_EQ(*script,
            "@echo off\r\n"
            "rem Written by Myrtlewave's updater: wait for the receiver to exit,\r\n"
            "rem install the staged package, then start the receiver again.\r\n"
            "setlocal\r\n"
            ":wait\r\n"
            "tasklist /FI \"PID eq 4242\" /NH | find \"4242\" >nul\r\n"
            "if not errorlevel 1 (\r\n"
            "  ping -n 2 127.0.0.1 >nul\r\n"
            "  goto wait\r\n"
            ")\r\n"
            "ping -n 3 127.0.0.1 >nul\r\n"
            "msiexec /i \"C:\\Users\\A B\\update\\Myrtlewave-1.0.23.msi\" /qb /norestart\r\n"
            "echo [update] installer finished with %ERRORLEVEL% >> \"C:\\Users\\A B\\log 100%%.txt\"\r\n"
            "start \"\" \"C:\\Program Files\\Myrtlewave\\myrtlewave.exe\"\r\n"
            "exit /b 0\r\n");
  for (const char* bad : {"C:\\a\"b\\x.msi", "C:\\a\nb\\x.msi", "C:\\a\rb.msi"}) {
    auto refused = finish_script(1, bad, "log", "exe");
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().find("double quote or a control character"), std::string::npos);
  }
}

class UpdateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("mw-app-update-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    win::testing::set_environment_override("LOCALAPPDATA", dir.string());
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(key.data(), secret);
    crypto_sign_keypair(other_key.data(), other_secret);
  }
  void TearDown() override { fs::remove_all(dir); }

  Bytes sign(const Bytes& package, const unsigned char* sk) const {
    Bytes sig(crypto_sign_BYTES);
    crypto_sign_detached(sig.data(), nullptr, package.data(), package.size(), sk);
    return sig;
  }
  // A fetch that serves the package and the signature from memory.
  Fetch serve(Bytes package, Bytes sig) const {
    return [package, sig](std::string_view url) -> std::expected<Bytes, std::string> {
      if (url == "https://u/p.msi") return package;
      if (url == "https://u/p.sig") return sig;
      return std::unexpected(fmt::format("{}: the server answered HTTP 404", url));
    };
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path folder() const { return dir / "Myrtlewave" / "update"; }

  fs::path dir;
  UpdateKey key{}, other_key{};
  unsigned char secret[crypto_sign_SECRETKEYBYTES]{}, other_secret[crypto_sign_SECRETKEYBYTES]{};
  win::testing::SimulatedMachine machine_;
};

TEST_F(UpdateFiles, OnlyAVerifiedPackageIsStagedUnderTheTrimmedVersion) {
  EXPECT_EQ(update_dir(), folder());
  const Bytes package = {'M', 'S', 'I', 0, 1, 2, 3};
  const Manifest m{" 1.0.23 ", "https://u/p.msi", "https://u/p.sig", std::nullopt};
  auto staged = download_and_verify_update(m, folder(), key, serve(package, sign(package, secret)));
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(*staged, folder() / "Myrtlewave-1.0.23.msi");
  EXPECT_EQ(*read_file(*staged), std::string(package.begin(), package.end()));

  fs::remove_all(folder());
  const std::string refused = "the update is not signed by this build's key — refusing to install 1.0.23";
  Bytes good = sign(package, secret);
  Bytes changed = package;
  changed[3] ^= 1;
  Bytes s_at_order = good;  // S = the group order: refused, however the equation turns out
  const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  std::copy(std::begin(order), std::end(order), s_at_order.begin() + 32);
  // The identity point as R and S = 0: the equation holds for the identity as key, so only the
  // small-order checks refuse it.
  Bytes identity_sig(64, 0);
  identity_sig[0] = 1;
  UpdateKey identity_key{};
  identity_key[0] = 1;
  struct Case {
    std::string name;
    Bytes package, sig;
    UpdateKey key;
  };
  const Case cases[] = {
      {"63 bytes", package, Bytes(good.begin(), good.end() - 1), key},
      {"65 bytes", package, [&] { Bytes b = good; b.push_back(0); return b; }(), key},
      {"other key", package, sign(package, other_secret), key},
      {"changed byte", changed, good, key},
      {"S not below the order", package, s_at_order, key},
      {"small-order R", package, identity_sig, key},
      {"small-order key", package, identity_sig, identity_key},
  };
  for (const auto& c : cases) {
    auto result = download_and_verify_update(m, folder(), c.key, serve(c.package, c.sig));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), refused) << c.name;
    EXPECT_FALSE(fs::exists(folder())) << c.name;
  }
  auto missing = download_and_verify_update(Manifest{"1.0.23", "https://u/none.msi", "https://u/p.sig", {}}, folder(),
                                            key, serve(package, good));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("https://u/none.msi: "));
}

TEST_F(UpdateFiles, AttemptMemoryAndCleanUp) {
  record_update_attempt(" 1.0.23 ", std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  EXPECT_EQ(*read_file(folder() / "last-attempt.txt"), "1.0.23 1700000000\n");
  record_update_attempt("1.0.24", std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  EXPECT_EQ(*read_file(folder() / "last-attempt.txt"), "1.0.24 0\n");

  for (const char* name : {"Myrtlewave-1.0.23.msi", "old.MSI", "finish-update.cmd", "x.msi.part", ".msi"})
    ASSERT_TRUE(write_file_atomic(folder() / name, std::string_view("x")));
  fs::create_directories(folder() / "sub.msi");
  ASSERT_TRUE(write_file_atomic(folder() / "sub.msi" / "inner.msi", std::string_view("x")));
  EXPECT_EQ(cleanup_staged_updates(), 2u);
  EXPECT_EQ(files(), (std::vector<std::string>{".msi", "finish-update.cmd", "last-attempt.txt", "sub.msi", "x.msi.part"}));
  fs::remove_all(dir);
  EXPECT_EQ(cleanup_staged_updates(), 0u);

  // Without a usable LOCALAPPDATA nothing lands in the current folder.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    win::testing::set_environment_override("LOCALAPPDATA", value);
    EXPECT_EQ(update_dir(), std::unexpected(std::string("LOCALAPPDATA names no folder to stage updates in")));
    record_update_attempt("1.0.25", std::chrono::system_clock::time_point(std::chrono::seconds(1)));
    EXPECT_EQ(cleanup_staged_updates(), 0u);
    EXPECT_EQ(run_finish_update_script(dir / "p.msi"), std::unexpected(update_dir().error()));
    EXPECT_FALSE(fs::exists("Myrtlewave"));
    EXPECT_FALSE(fs::exists("relative"));
  }
}

// A loopback HTTP server that answers each connection with the next canned response.
class CannedServer {
 public:
  explicit CannedServer(std::vector<std::string> responses) : responses_(std::move(responses)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      for (const auto& r : responses_) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        if (r == "silence") {
          std::this_thread::sleep_for(std::chrono::milliseconds(600));
        } else {
          (void)!::write(c, r.data(), r.size());
        }
        ::close(c);
      }
    });
  }
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  std::vector<std::string> responses_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string response(int status, std::string_view body, std::string_view extra = "") {
  return fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n{}", status, body.size(), extra,
                     body);
}

TEST(UpdateFetch, StatusesRedirectsLimitsAndTimeOut) {
  {
    CannedServer server({response(404, "gone"), response(200, "hello")});
    auto r = fetch_url(server.url("/p.msi"), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), server.url("/p.msi") + ": the server answered HTTP 404");
    EXPECT_EQ(fetch_url(server.url("/p.msi"), {}).value(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  }
  {
    CannedServer server({response(302, "", "Location: /next\r\n"), response(200, "moved")});
    EXPECT_EQ(fetch_url(server.url("/p.msi"), {}).value(), (Bytes{'m', 'o', 'v', 'e', 'd'}));
  }
  {
    CannedServer server({response(302, "", "Location: http://example.org/p.msi\r\n"), response(300, "body"),
                         response(200, "0123456789")});
    auto elsewhere = fetch_url(server.url("/p.msi"), {});
    ASSERT_FALSE(elsewhere);
    EXPECT_NE(elsewhere.error().find("neither https nor loopback"), std::string::npos);
    EXPECT_FALSE(fetch_url(server.url("/p.msi"), {}));  // 300: never a body
    FetchOptions small;
    small.body_limit = 4;
    EXPECT_EQ(fetch_url(server.url("/p.msi"), small).value(), (Bytes{'0', '1', '2', '3'}));
  }
  {
    std::vector<std::string> hops(6, response(301, "", "Location: /again\r\n"));
    CannedServer server(hops);
    auto r = fetch_url(server.url("/p.msi"), {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("more than 5 redirects"), std::string::npos);
  }
  {
    CannedServer server({"silence"});
    FetchOptions quick;
    quick.timeout = std::chrono::milliseconds(200);
    auto r = fetch_url(server.url("/p.msi"), quick);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(server.url("/p.msi") + ": "));
  }
}

// The check over fakes: the manifest a test serves, a clock that sleeps advance, and records of
// what the user would see.
class UpdateCheck : public UpdateFiles {
 protected:
  void SetUp() override {
    UpdateFiles::SetUp();
    s.key = key;
    s.manifest_url = "https://u/manifest.json";
    s.folder = folder();
    s.fetch = [this](std::string_view url) -> std::expected<Bytes, std::string> {
      if (url == s.manifest_url) {
        if (!feed) return std::unexpected(std::string(url) + ": could not connect");
        return Bytes(feed->begin(), feed->end());
      }
      if (url == "https://u/p.msi") return package;
      if (url == "https://u/p.sig") return sign(package, secret);
      return std::unexpected(std::string(url) + ": 404");
    };
    s.sleep = [this](std::chrono::milliseconds ms) {
      clock_ms += ms.count();
      sleeps.push_back(ms.count());
    };
    s.unix_micros = [this] { return std::uint64_t(1'700'000'000) * 1'000'000 + std::uint64_t(clock_ms) * 1000; };
    s.monotonic_ms = [this] { return clock_ms; };
    s.busy = [this] { return busy_polls > 0 && busy_polls-- > 0; };
    s.ask_yes_no = [this](const std::string& text, const std::string& caption) {
      asked.push_back(caption + "|" + text);
      return answer_yes;
    };
    s.notice = [this](const std::string& t) { notices.push_back(t); };
    s.refresh_settings = [this] { ++refreshes; };
    s.run_script = [this](const fs::path& p) -> std::expected<fs::path, std::string> {
      scripts.push_back(p);
      if (!script_ok) return std::unexpected(std::string("could not start cmd.exe: nope"));
      return folder() / "finish-update.cmd";
    };
    s.exit_process = [this](int code) { exits.push_back(code); };
    s.err = [this](std::string_view line) { lines.emplace_back(line); };
  }
  void offer(std::string_view version, std::string_view notes = "null") {
    feed = fmt::format(R"({{"version":"{}","msi":"https://u/p.msi","sig":"https://u/p.sig","notes":{}}})", version,
                       notes);
  }

  CheckServices s;
  std::optional<std::string> feed;
  Bytes package = {'p', 'k', 'g'};
  std::int64_t clock_ms = 0;
  std::vector<std::int64_t> sleeps;
  int busy_polls = 0;
  bool answer_yes = true, script_ok = true;
  int refreshes = 0;
  std::vector<std::string> asked, notices, lines;
  std::vector<fs::path> scripts;
  std::vector<int> exits;
};

TEST_F(UpdateCheck, InteractiveOutcomesAreReportedEverywhere) {
  struct Case {
    std::optional<std::string> feed;
    bool yes;
    std::string line;    // the last log line
    std::string notice;
  };
  const std::string bad_url = R"({"version":"1.0.23","msi":"http://127.0.0.1:80@example.org/p.msi","sig":"https://u/p.sig"})";
  const Case cases[] = {
      {std::nullopt, true, "[update] check failed: https://u/manifest.json: could not connect",
       "The update check failed — see the log."},
      {"{}", true, "[update] check failed: the feed is not a manifest: missing field `version` at line 1 column 2",
       "The update check failed — see the log."},
      {R"({"version":"  ","msi":"https://u/p.msi","sig":"https://u/p.sig"})", true,
       "[update] check failed: the feed names no version", "The update check failed — see the log."},
      {bad_url, true,
       "[update] check failed: the feed's msi URL is neither https nor loopback: http://127.0.0.1:80@example.org/p.msi",
       "The update check failed — see the log."},
      {R"({"version":"1.0.22","msi":"https://u/p.msi","sig":"https://u/p.sig"})", true, "", "Myrtlewave is up to date."},
      {R"({"version":"1.0.23-beta","msi":"https://u/p.msi","sig":"https://u/p.sig"})", true, "",
       "Myrtlewave is up to date."},
      {R"({"version":"1.0.23","msi":"https://u/p.msi","sig":"https://u/p.sig"})", false,
       "[update] Version 1.0.23 is available (you have 1.0.22). ", "Update skipped."},
  };
  for (const auto& c : cases) {
    feed = c.feed;
    answer_yes = c.yes;
    lines.clear();
    notices.clear();
    check_once(true, s);
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.line);
    EXPECT_EQ(notices, std::vector<std::string>{c.notice});
    EXPECT_EQ(update_status_text(), c.notice);
  }
  EXPECT_EQ(refreshes, static_cast<int>(std::size(cases)));
  EXPECT_TRUE(exits.empty());
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(UpdateCheck, WithoutAnUpdateFolderTheCheckFailsBeforeAsking) {
  s.folder = std::unexpected(std::string("LOCALAPPDATA names no folder to stage updates in"));
  offer("1.0.23");
  check_once(true, s);
  EXPECT_EQ(lines, std::vector<std::string>{"[update] check failed: LOCALAPPDATA names no folder to stage updates in"});
  EXPECT_EQ(notices, std::vector<std::string>{"The update check failed — see the log."});
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(scripts.empty());
  EXPECT_TRUE(exits.empty());
}

TEST_F(UpdateCheck, InteractiveYesStagesLaunchesRemembersAndExits) {
  offer("1.0.23", R"("Faster.")");
  check_once(true, s);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Myrtlewave update|Version 1.0.23 is available (you have 1.0.22).\n\nFaster.\n\nInstall now?");
  EXPECT_EQ(scripts, std::vector<fs::path>{folder() / "Myrtlewave-1.0.23.msi"});
  EXPECT_EQ(*read_file(folder() / "last-attempt.txt"), "1.0.23 1700000000\n");
  EXPECT_EQ(lines.back(), "[update] installer started; the app will come back when it finishes");
  EXPECT_EQ(exits, std::vector<int>{0});

  // Not signed by this build's key: nothing staged, the user told.
  fs::remove_all(folder());
  s.key = other_key;
  notices.clear();
  check_once(true, s);
  EXPECT_EQ(notices, std::vector<std::string>{"The update failed verification and was discarded — see the log."});
  EXPECT_FALSE(fs::exists(folder() / "Myrtlewave-1.0.23.msi"));

  s.key = key;
  script_ok = false;
  notices.clear();
  check_once(true, s);  // an interactive check ignores the attempt memory
  EXPECT_EQ(notices, std::vector<std::string>{"The installer could not be started — see the log."});
  EXPECT_EQ(lines.back(), "[update] could not start cmd.exe: nope");
  EXPECT_EQ(exits.size(), 1u);
}

TEST_F(UpdateCheck, BackgroundWaitsForQuietAndHonoursTheAttemptMemory) {
  offer("1.0.23");
  ASSERT_TRUE(mw::create_directories(folder()));
  ASSERT_TRUE(write_file_atomic(folder() / "last-attempt.txt", std::string_view("1.0.23 1699999400\n")));
  check_once(false, s);
  EXPECT_EQ(lines.back(),
            "[update] 1.0.23 was offered in the last 24 h and this build is still 1.0.22; not asking again yet");
  EXPECT_TRUE(scripts.empty());

  // A day later: busy for three polls, then 30 s of quiet (two 15-s polls at the least).
  clock_ms = 86'400'000;
  busy_polls = 3;
  check_once(false, s);
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>(5, 15'000)));
  EXPECT_EQ(lines.back(), "[update] installing 1.0.23 silently (the machine has been idle)");
  EXPECT_EQ(*read_file(folder() / "last-attempt.txt"), "1.0.23 1700086475\n");
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(notices.empty());

  // A launch that fails is remembered all the same, and only logged.
  script_ok = false;
  fs::remove(folder() / "last-attempt.txt");
  check_once(false, s);
  EXPECT_EQ(lines.back(), "[update] silent install could not start: could not start cmd.exe: nope");
  EXPECT_TRUE(fs::exists(folder() / "last-attempt.txt"));
  EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace mw::app::update
