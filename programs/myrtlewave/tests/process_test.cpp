// Runs the built program in a network namespace of its own (loopback only) against a minimal
// phone that answers the PC's hello, and drives it through its console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mw/base/files.hpp"
#include "mw/protocol/wire.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kProgram = std::string(MW_BINARY_DIR) + "/bin/myrtlewave";

bool loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq req{};
  std::strcpy(req.ifr_name, "lo");
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
  req.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
  ::close(s);
  return ok;
}

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output and error
};

Child spawn(const std::vector<std::string>& args, const fs::path& home) {
  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(out_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "HOME", "MW_WIN_ROOT", "XDG_CONFIG_HOME"})
      ::setenv(v, (home / v).c_str(), 1);
    ::setenv("USERNAME", "tester", 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kProgram.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kProgram.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  return {pid, in_pipe[1], out_pipe[0]};
}

// Reads the child's output until `needle` appears or the deadline passes.
bool read_until(int fd, std::string& transcript, std::string_view needle, Clock::time_point deadline) {
  while (transcript.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return transcript.find(needle) != std::string::npos;
    transcript.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

int wait_exit(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(10000);
  }
}

// The namespace side: the phone and the program. Returns the exit code for the parent.
int run_in_namespace(const fs::path& home, std::string& transcript) {
  if (!loopback_up()) return 90;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 91;
  const auto deadline = Clock::now() + std::chrono::seconds(20);

  // An empty --connect value ends the run with status 2 before any main loop.
  Child empty = spawn({"--no-tray", "--connect", "  "}, home);
  std::string empty_out;
  read_until(empty.out, empty_out, "\x01", deadline);  // to end of output
  if (wait_exit(empty.pid, deadline) != 2) return 92;
  if (empty_out.find("Invalid --connect value:   ") == std::string::npos) return 93;

  const std::string target = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  Child app = spawn({"--no-tray", "--connect", target}, home);

  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 15000) <= 0) return 94;
  const int phone = ::accept(listener, nullptr, nullptr);
  // The PC's hello, then the phone accepts and hands out a first pairing token (plain session).
  mw::protocol::FrameDecoder decoder;
  bool got_hello = false;
  while (!got_hello && Clock::now() < deadline) {
    std::uint8_t buf[4096];
    const ssize_t n = ::read(phone, buf, sizeof buf);
    if (n <= 0) return 95;
    for (auto& f : mw::protocol::decode_frames(decoder, std::span(buf, static_cast<std::size_t>(n))))
      got_hello = got_hello || f.kind == mw::protocol::FrameKind::ClientHello;
  }
  const std::string reply = R"({"result":"accepted","token":"first-pairing-token"})";
  const auto frame = mw::protocol::encode_frame(
      mw::protocol::FrameKind::SessionReply,
      std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
  if (::write(phone, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 96;

  if (!read_until(app.out, transcript, "[LIVE]", deadline)) return 97;
  if (::write(app.in, "help\nquit\n", 10) != 10) return 98;
  if (!read_until(app.out, transcript, "Shutting down…", deadline)) return 99;
  const int status = wait_exit(app.pid, deadline);
  ::close(phone);
  return status == 0 ? 0 : 100;
}

TEST(Process, ReachesLiveAndQuitsFromTheConsole) {
  const fs::path home = fs::temp_directory_path() / ("mw-app-process-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  const fs::path transcript_file = home / "transcript.txt";

  const pid_t pid = ::fork();
  if (pid == 0) {
    // A user and network namespace of its own: nothing the program does leaves loopback.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(89);
    std::string transcript;
    const int code = run_in_namespace(home, transcript);
    std::ofstream(transcript_file) << transcript;
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 89) GTEST_SKIP() << "user namespaces are not available here";
  std::string transcript;
  if (auto t = mw::read_file(transcript_file)) transcript = *t;
  EXPECT_EQ(code, 0) << transcript;
  EXPECT_NE(transcript.find("Myrtlewave for Windows v1.0.22\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("While running, type these console commands"), std::string::npos);
  EXPECT_TRUE(fs::exists(home / "LOCALAPPDATA" / "Myrtlewave" / "Myrtlewave.log"));
  fs::remove_all(home);
}

}  // namespace
