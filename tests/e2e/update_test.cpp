// Signed updates: only the test build of the program trusts the key made for this build tree,
// and that build runs every update path for real against tools/update-server (HTTPS with a
// certificate made here), with tools/fake-cmd and tools/fake-msiexec first on PATH, inside a
// loopback-only network namespace.
#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "update_test_key.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateKey, OnlyTheTestBuildCarriesTheTestKey) {
  const std::string key(kUpdateTestKey.begin(), kUpdateTestKey.end());
  EXPECT_EQ(slurp(program_path("myrtlewave")).find(key), std::string::npos);
  EXPECT_NE(slurp(program_path("myrtlewave-testkey")).find(key), std::string::npos);
}

// Runs a tool that touches no network to its end: its transcript when it failed.
std::optional<std::string> run_tool(std::vector<std::string> argv) {
  Child tool(argv);
  if (tool.wait_exit() == 0) return std::nullopt;
  return tool.transcript();
}

class Update : public AppProcessTest {
 protected:
  void SetUp() override {
    AppProcessTest::SetUp();
    if (IsSkipped()) return;
    tls = folder("tls");
    fs::create_directories(tls);
    // A certificate for 127.0.0.1 that only this test's program is told to trust.
    ASSERT_EQ(run_tool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", (tls / "key.pem").string(), "-out", (tls / "cert.pem").string(),
                          "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
              std::nullopt);
    ASSERT_EQ(run_tool({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", (tls / "other.pem").string()}),
              std::nullopt);
  }

  // A program the finish script started again is nobody's child here: whatever of this test
  // still runs is ended by its stand-in root when this goes (before the Child that shares its
  // output streams waits for them to close).
  struct EndLeftovers {
    const Update* test;
    ~EndLeftovers() {
      for (pid_t pid : test->programs_of_this_test()) ::kill(pid, SIGKILL);
    }
  };

  void start_server(const std::string& misbehave = {}) {
    std::vector<std::string> args{program_path("update-server"), "--port", "8443", "--key", kUpdateTestKeyPem,
                                  "--tls", (tls / "cert.pem").string(), (tls / "key.pem").string(),
                                  "--other-key", (tls / "other.pem").string(), "--log", server_log().string()};
    if (!misbehave.empty()) args.insert(args.end(), {"--misbehave", misbehave});
    server = std::make_unique<Child>(ns.wrap(std::move(args)));
    ASSERT_TRUE(server->wait_line(Stream::Out, "listening")) << server->transcript();
  }

  // `fetch_limit`: the whole request's limit, when shorter than the product's 30 s.
  std::unique_ptr<Child> start_testkey_app(std::optional<Duration> fetch_limit = std::nullopt) const {
    Child::Env env = app_env();
    const char* path = std::getenv("PATH");
    env["PATH"] = fmt::format("{0}/tools/fake-cmd/bin:{0}/tools/fake-msiexec/bin:{1}", MW_BINARY_DIR, path ? path : "");
    env["MYRTLEWAVE_TEST_CA_FILE"] = (tls / "cert.pem").string();
    env["MYRTLEWAVE_TEST_FIRST_WAIT_MS"] = "0";
    env["MYRTLEWAVE_TEST_IDLE_POLL_MS"] = "100";
    env["MYRTLEWAVE_TEST_QUIET_MS"] = "200";
    if (fetch_limit) env["MYRTLEWAVE_TEST_FETCH_TIMEOUT_MS"] = std::to_string(fetch_limit->count());
    env["MW_WIN_ELEVATED"] = "0";
    return std::make_unique<Child>(ns.wrap({program_path("myrtlewave-testkey"), "--no-tray", "--no-vcam"}), env);
  }

  fs::path server_log() const { return folder("update-server.log"); }
  fs::path update_folder() const { return folder("LOCALAPPDATA") / "Myrtlewave" / "update"; }
  std::vector<std::string> staged_packages() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(update_folder(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".msi") found.push_back(it->path().filename().string());
    return found;
  }
  std::vector<std::string> server_requests() const {
    std::vector<std::string> lines;
    std::ifstream in(server_log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Every process whose environment points at this test's stand-in root.
  std::vector<pid_t> programs_of_this_test() const {
    const std::string mark = "MW_WIN_ROOT=" + stand_in_root().string();
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* e = ::readdir(proc)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      const std::string environ = slurp(fmt::format("/proc/{}/environ", pid));
      for (std::size_t at = 0; at < environ.size(); at = environ.find('\0', at) + 1) {
        if (environ.compare(at, mark.size() + 1, mark + '\0') == 0) pids.push_back(pid);
        if (environ.find('\0', at) == std::string::npos) break;
      }
    }
    ::closedir(proc);
    return pids;
  }

  fs::path tls;
  std::unique_ptr<Child> server;
};

TEST_F(Update, StagedInstalledAndStartedAgain) {
  start_server();
  auto app = start_testkey_app();
  const EndLeftovers leftovers{this};
  ASSERT_TRUE(app->find(Stream::Err, "[update] Version 1.0.23 is available (you have 1.0.22). Test build."))
      << app->transcript();
  ASSERT_TRUE(app->find(Stream::Err, "[update] installing 1.0.23 silently (the machine has been idle)"))
      << app->transcript();
  const auto before_restart = app->lines(Stream::Err).size();
  const auto out_before_restart = app->lines(Stream::Out).size();
  EXPECT_EQ(app->wait_exit_status(), 0) << app->transcript();
  const auto launched_at = std::chrono::system_clock::now();

  // The script waited for the program to end, installed the package and started it again,
  // with its output on the same streams; the new run removed the package and remembered the
  // attempt.
  ASSERT_TRUE(app->find(Stream::Err, "[update] removed 1 staged file(s) from earlier updates", before_restart))
      << app->transcript() << slurp(stand_in_root() / "fake-cmd-log.txt");
  EXPECT_TRUE(app->find(Stream::Err,
                        "[update] 1.0.23 was offered in the last 24 h and this build is still 1.0.22; "
                        "not asking again yet",
                        before_restart))
      << app->transcript();
  EXPECT_TRUE(staged_packages().empty());
  // Nothing of the first run is left holding what the new one needs.
  EXPECT_TRUE(app->find(Stream::Out, "  knock: listening on port 8766", out_before_restart)) << app->transcript();

  const std::string package = (update_folder() / "Myrtlewave-1.0.23.msi").string();
  const auto msiexec = nlohmann::json::parse(slurp(stand_in_root() / "msiexec-log.jsonl"));
  EXPECT_EQ(msiexec["args"], nlohmann::json::array({"/i", package, "/qb", "/norestart"}));
  const std::string log = slurp(log_path());
  EXPECT_NE(log.find("[update] installer finished with 0 \r\n"), std::string::npos) << log;

  const std::string memory = slurp(update_folder() / "last-attempt.txt");
  ASSERT_TRUE(memory.starts_with("1.0.23 ") && memory.ends_with("\n")) << memory;
  const auto seconds = std::stoll(memory.substr(7));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(launched_at.time_since_epoch()).count();
  EXPECT_LE(std::abs(now - seconds), 5) << memory;

  EXPECT_EQ(server_requests(),
            (std::vector<std::string>{"GET /downloads/windows/manifest.json", "GET /p.msi", "GET /p.sig",
                                      "GET /downloads/windows/manifest.json"}));

  // The program that came back answers its console (it shares the first one's).
  const auto quit_from = app->lines(Stream::Out).size();
  app->send_line("quit");
  EXPECT_TRUE(app->find(Stream::Out, "Shutting down…", quit_from)) << app->transcript();
  for (int i = 0; i < 200 && !programs_of_this_test().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(programs_of_this_test().empty());
}

struct Misbehaviour {
  std::string mode;
  std::string line;  // what the program writes; empty: nothing beyond the manifest is fetched
  std::optional<Duration> fetch_limit = std::nullopt;
};

const std::string kNotSigned =
    "[update] silent install: staging failed: the update is not signed by this build's key — refusing to install "
    "1.0.23";

class UpdateMisbehaviour : public Update, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(UpdateMisbehaviour, LeavesNoPackageAndTheProgramRunning) {
  const Misbehaviour& m = GetParam();
  start_server(m.mode);
  auto app = start_testkey_app(m.fetch_limit);
  if (!m.line.empty()) {
    ASSERT_TRUE(app->find(Stream::Err, m.line)) << app->transcript();
  } else {
    ASSERT_TRUE(app->find(Stream::Out, "Type `help`")) << app->transcript();
    for (int i = 0; i < 100 && server_requests().empty(); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(1s);  // time to fetch more, which it must not
    EXPECT_EQ(server_requests(), std::vector<std::string>{"GET /downloads/windows/manifest.json"});
  }
  EXPECT_TRUE(staged_packages().empty());
  EXPECT_FALSE(fs::exists(update_folder() / "last-attempt.txt"));
  EXPECT_FALSE(fs::exists(stand_in_root() / "fake-cmd-log.txt"));
  for (const auto& line : app->lines(Stream::Err)) EXPECT_FALSE(line.starts_with("[update] installing")) << line;
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

INSTANTIATE_TEST_SUITE_P(
    Server, UpdateMisbehaviour,
    ::testing::Values(
        Misbehaviour{"other-key", kNotSigned}, Misbehaviour{"sig63", kNotSigned},
        Misbehaviour{"sig65", kNotSigned}, Misbehaviour{"truncate", kNotSigned},
        Misbehaviour{"flip", kNotSigned},
        // Cut at 256 MiB, so the signature no longer matches.
        Misbehaviour{"oversized", kNotSigned},
        Misbehaviour{"404", "[update] silent install: staging failed: https://127.0.0.1:8443/p.msi: the server "
                            "answered HTTP 404"},
        Misbehaviour{"redirect", "[update] silent install: staging failed: https://127.0.0.1:8443/p.msi: redirected "
                                 "to http://example.invalid/p.msi, which is neither https nor loopback"},
        // A byte a second never makes the whole request's time limit.
        Misbehaviour{"slow", "[update] silent install: staging failed: https://127.0.0.1:8443/p.msi: ", 2000ms},
        Misbehaviour{"bad-manifest", "[update] check failed: the feed is not a manifest: "},
        Misbehaviour{"userinfo", "[update] check failed: the feed's msi URL is neither https nor loopback: "
                                 "http://127.0.0.1:80@example.invalid/p.msi"},
        // Neither names a version, so the build counts as up to date.
        Misbehaviour{"version-path", ""}, Misbehaviour{"version-control", ""}),
    [](const ::testing::TestParamInfo<Misbehaviour>& info) {
      std::string name = info.param.mode;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace mw::e2e
