#include "mw/link/args.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace mw::link {
namespace {

struct ArgsCase {
  std::vector<std::string> args;
  LinkHostArgs want;
};

LinkHostArgs defaults() {
  LinkHostArgs a;
  a.state_dir = "/home/a/.config/myrtlewave/link-host";
  return a;
}

TEST(LinkHostArgs, ReadsSwitchesIntoSettings) {
  const std::optional<std::string> home = "/home/a";
  auto with = [](auto change) {
    LinkHostArgs a = defaults();
    change(a);
    return a;
  };
  const std::vector<ArgsCase> cases = {
      {{}, defaults()},
      {{"--app-port", "+8080"}, with([](auto& a) { a.app_port = 8080; })},
      {{"--app-port", "1", "--app-port", "2"}, with([](auto& a) { a.app_port = 2; })},
      {{"--page-port", "0"}, with([](auto& a) { a.page_port = 0; })},
      {{"--page-port", "65535"}, with([](auto& a) { a.page_port = 65535; })},
      // A value is the next argument whatever it looks like.
      {{"--signal", "--view-only"}, with([](auto& a) { a.signal = "--view-only"; })},
      {{"--ice-addr", ""}, with([](auto& a) { a.ice_addr = ""; })},
      {{"--state-dir", " ~/x "}, with([](auto& a) { a.state_dir = " ~/x "; })},
      {{"--view-only", "--view-only"}, with([](auto& a) { a.view_only = true; })},
      {{"--view-only", "--signal", "wss://s", "--ice-addr", "10.0.0.2", "--page-port", "1"},
       with([](auto& a) {
         a.view_only = true;
         a.signal = "wss://s";
         a.ice_addr = "10.0.0.2";
         a.page_port = 1;
       })},
  };
  for (const auto& c : cases) {
    auto got = parse_args(c.args, home);
    ASSERT_TRUE(got.has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(*got, c.want) << testing::PrintToString(c.args);
  }
}

TEST(LinkHostArgs, ErrorsAndUsage) {
  struct Case {
    std::vector<std::string> args;
    bool usage;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"-h"}, true, ""},
      {{"--view-only", "--help"}, true, ""},
      {{"--app-port"}, true, ""},
      {{"--signal"}, true, ""},
      {{"--app-port", "65536"}, false, "number too large to fit in target type"},
      {{"--app-port", "99999999999999999999999"}, false, "number too large to fit in target type"},
      {{"--page-port", "-1"}, false, "invalid digit found in string"},
      {{"--page-port", "+"}, false, "invalid digit found in string"},
      {{"--page-port", " 80"}, false, "invalid digit found in string"},
      {{"--page-port", ""}, false, "cannot parse integer from empty string"},
      {{"--verbose"}, false, "unknown argument --verbose"},
      {{"-H"}, false, "unknown argument -H"},
      {{"--HELP"}, false, "unknown argument --HELP"},
      {{"--app-port=1"}, false, "unknown argument --app-port=1"},
      {{""}, false, "unknown argument "},
      // Stops at the first problem, before a later help switch.
      {{"--x", "-h"}, false, "unknown argument --x"},
      // Not UTF-8, or with a line break: escaped so the fatal line stays one readable line.
      {{"\xff\n"}, false, "unknown argument \\xFF\\x0A"},
  };
  for (const auto& c : cases) {
    auto got = parse_args(c.args, std::nullopt);
    ASSERT_FALSE(got.has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(got.error().usage, c.usage) << testing::PrintToString(c.args);
    if (!c.usage) {
      EXPECT_EQ(got.error().error.text(), c.error);
    }
  }
}

TEST(LinkHostArgs, DefaultStateDirFollowsHome) {
  EXPECT_EQ(default_state_dir(std::string("C:\\Users\\a")), "C:\\Users\\a/.config/myrtlewave/link-host");
  EXPECT_EQ(default_state_dir(std::string("")), "/.config/myrtlewave/link-host");
  EXPECT_EQ(default_state_dir(std::nullopt), ".myrtlewave-link-host");
  EXPECT_EQ(default_state_dir(std::string("/home/\xff")), ".myrtlewave-link-host");
}

TEST(LinkHostArgs, UsageTextIsExact) {
  const std::string_view text = usage_text();
  EXPECT_EQ(text.size(), 269u);
  EXPECT_EQ(text,
            "usage: mw-link-host [--app-port 9300] [--page-port 8798] [--signal ws://127.0.0.1:8799] "
            "[--ice-addr 127.0.0.1] [--state-dir ~/.config/myrtlewave/link-host] [--view-only]\n\n"
            "stdin: list | allow <id> | deny <id> | kick <id> | creds | revoke <n> | quality "
            "clear|auto|smooth\n");
}

// ---- the real program: exit statuses and what goes where --------------------------------

struct HostRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

HostRun run_host(std::vector<std::string> args) {
  std::string path = MW_BINARY_DIR "/bin/mw-link-host";
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  HostRun r;
  r.out = slurp(out[0]);
  r.err = slurp(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(LinkHostProcess, ExitStatusesAndStreams) {
  const HostRun help = run_host({"-h"});
  EXPECT_EQ(help.status, 2);
  EXPECT_EQ(help.err, usage_text());
  EXPECT_EQ(help.out, "");

  const HostRun missing = run_host({"--page-port"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, usage_text());

  const HostRun bad_port = run_host({"--app-port", "65536"});
  EXPECT_EQ(bad_port.status, 1);
  EXPECT_EQ(bad_port.err, "[host] FATAL: number too large to fit in target type\n");
  EXPECT_EQ(bad_port.out, "");

  const HostRun unknown = run_host({"--verbose"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "[host] FATAL: unknown argument --verbose\n");

  // A good command line starts the room; with its app port already taken, start-up fails.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  const std::string state = std::filesystem::temp_directory_path() /
                            ("mw-link-args-" + std::to_string(::getpid()));
  const HostRun busy = run_host({"--view-only", "--app-port", port, "--state-dir", state});
  ::close(taken);
  std::filesystem::remove_all(state);
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find("cannot listen for the app on 127.0.0.1:" + port), std::string::npos)
      << busy.err;

  const HostRun version = run_host({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("mw-link-host ", 0), 0u);
}

}  // namespace
}  // namespace mw::link
