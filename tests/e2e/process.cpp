#include "process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace mw::e2e {

namespace {
constexpr Duration kDefaultWaitLimit{20000};
}  // namespace

Duration wait_limit() {
  if (const char* text = std::getenv("MW_E2E_TIMEOUT_MS")) {
    long v = 0;
    auto [p, ec] = std::from_chars(text, text + std::strlen(text), v);
    if (ec == std::errc{} && *p == '\0' && v > 0) return Duration(v);
  }
  return kDefaultWaitLimit;
}

Duration scaled(Duration at_default_limit) {
  return std::max(at_default_limit, at_default_limit * wait_limit().count() / kDefaultWaitLimit.count());
}

std::string program_path(std::string_view name) { return std::string(MW_BINARY_DIR) + "/bin/" + std::string(name); }

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mw-e2e-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Child::Child(const std::vector<std::string>& argv, const Env& env) {
  name_ = argv.empty() ? "?" : std::filesystem::path(argv[0]).filename().string();
  // Everything the child needs is built before fork: other threads of this process may hold
  // the allocator's lock at that moment.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    const auto key = std::string(entry.substr(0, entry.find('=')));
    if (!env.contains(key)) env_text.emplace_back(entry);
  }
  for (const auto& [key, value] : env)
    if (value) env_text.push_back(key + "=" + *value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A test that dies must not leave its programs running.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_fd_ = in[1];
  // A write to a child that has gone must fail, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  out_reader_ = std::thread([this, fd = out[0]] { collect(fd, Stream::Out); });
  err_reader_ = std::thread([this, fd = err[0]] { collect(fd, Stream::Err); });
}

Child::~Child() {
  kill_now();
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void Child::kill_now() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = 128 + SIGKILL;
  }
}

void Child::collect(int fd, Stream stream) {
  std::string pending;
  char buf[4096];
  for (;;) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    std::lock_guard lock(mutex_);
    while ((nl = pending.find('\n')) != std::string::npos) {
      (stream == Stream::Out ? out_ : err_).push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  if (!pending.empty()) (stream == Stream::Out ? out_ : err_).push_back(pending);
  (stream == Stream::Out ? out_done_ : err_done_) = true;
  changed_.notify_all();
}

void Child::send_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::size_t done = 0;
  while (stdin_fd_ >= 0 && done < text.size()) {
    const auto n = ::write(stdin_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void Child::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::optional<std::size_t> Child::find(Stream stream, std::string_view needle, std::size_t from, Duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto& lines = stream == Stream::Out ? out_ : err_;
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(needle) != std::string::npos) return i;
    from = std::max(from, lines.size());
    if (stream == Stream::Out ? out_done_ : err_done_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      const auto& again = stream == Stream::Out ? out_ : err_;
      for (std::size_t i = from; i < again.size(); ++i)
        if (again[i].find(needle) != std::string::npos) return i;
      return std::nullopt;
    }
  }
}

std::optional<std::string> Child::wait_line(Stream stream, std::string_view needle, Duration limit) {
  auto i = find(stream, needle, 0, limit);
  if (!i) return std::nullopt;
  std::lock_guard lock(mutex_);
  return (stream == Stream::Out ? out_ : err_)[*i];
}

std::vector<std::string> Child::lines(Stream stream) const {
  std::lock_guard lock(mutex_);
  return stream == Stream::Out ? out_ : err_;
}

std::string Child::transcript() const {
  std::lock_guard lock(mutex_);
  std::string t = "--- " + name_ + " stdout ---\n";
  for (const auto& l : out_) t += l + "\n";
  t += "--- " + name_ + " stderr ---\n";
  for (const auto& l : err_) t += l + "\n";
  return t;
}

std::optional<int> Child::wait_exit(Duration limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!wait_exit_status(limit)) return std::nullopt;
  // Its last lines may still sit in the pipes: take them in before anyone looks.
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [this] { return out_done_ && err_done_; });
  return status_;
}

std::optional<int> Child::wait_exit_status(Duration limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void keep_remote_reach_on_loopback(std::map<std::string, std::optional<std::string>>& env) {
  env["MYRTLEWAVE_RENDEZVOUS_URL"] = "http://127.0.0.1:1/myrtlewave/rendezvous";
  env["MYRTLEWAVE_RELAY_HOST"] = "127.0.0.1";
  env["MYRTLEWAVE_RELAY_PORT"] = "1";
}

Child::Env scratch_env(const std::string& root) {
  Child::Env e;
  for (const char* v : {"APPDATA", "LOCALAPPDATA", "ProgramData", "MW_WIN_ROOT", "HOME", "TEMP"})
    e[v] = (std::filesystem::path(root) / v).string();
  e["USERNAME"] = "tester";
  e["XDG_CONFIG_HOME"] = (std::filesystem::path(root) / "xdg").string();
  keep_remote_reach_on_loopback(e);
  return e;
}

namespace {
std::string find_tool(std::string_view name) {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
    const std::filesystem::path p = std::filesystem::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}
}  // namespace

LoopbackNamespace::LoopbackNamespace(NamespaceLinks links) {
  const std::string unshare = find_tool("unshare");
  nsenter_ = find_tool("nsenter");
  if (unshare.empty() || nsenter_.empty()) return;
  rootless_ = ::geteuid() != 0;
  holder_ = std::make_unique<Child>(std::vector<std::string>{
      unshare, rootless_ ? "-rn" : "-n", "/bin/sh", "-c",
      // IPv6 on lo where the kernel has it, so that ::1 comes up with the link.
      "PATH=/usr/sbin:/sbin:$PATH; { echo 0 > /proc/sys/net/ipv6/conf/lo/disable_ipv6; } 2>/dev/null; "
      "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
      "{ grep -qs '^00000000000000000000000000000001 ' /proc/net/if_inet6 && echo ipv6-loopback; true; } && "
      "echo \"ready $$\" && exec sleep 600"});
  std::string pid;
  if (auto line = holder_->wait_line(Stream::Out, "ready ")) pid = line->substr(6);
  if (pid.empty()) return;
  // Printed before the ready line, so already read.
  for (const auto& line : holder_->lines(Stream::Out)) ipv6_loopback_ = ipv6_loopback_ || line == "ipv6-loopback";
  user_pid_ = pid;
  const std::string ip = find_tool("ip");
  auto in = [&](const std::string& where, std::vector<std::string> argv) {
    argv.insert(argv.begin(), ip);
    return run_to_end(enter(where, std::move(argv)));
  };
  // Not every kernel has the dummy link type: a veth pair with nobody behind it serves the same.
  if (links.takeover &&
      !(in(pid, {"link", "add", "mwtk0", "type", "veth", "peer", "name", "mwtk1"}) &&
        in(pid, {"addr", "add", "10.99.0.5/24", "dev", "mwtk0"}) && in(pid, {"link", "set", "mwtk1", "up"}) &&
        in(pid, {"link", "set", "mwtk0", "up"})))
    return;
  if (links.lan_pair) {
    // The gateway's namespace is made from inside the first one, so that a rootless run owns
    // both through the same user namespace.
    gateway_holder_ = std::make_unique<Child>(enter(
        pid, {unshare, "-n", "/bin/sh", "-c", "echo \"ready $$\" && exec sleep 600"}));
    if (auto line = gateway_holder_->wait_line(Stream::Out, "ready ")) gateway_pid_ = line->substr(6);
    if (gateway_pid_.empty()) {
      failure_ = gateway_holder_->transcript();
      return;
    }
    if (!(in(pid, {"link", "add", "mwlan0", "type", "veth", "peer", "name", "mwgw0"}) &&
          in(pid, {"link", "set", "mwgw0", "netns", gateway_pid_}) &&
          in(gateway_pid_, {"link", "set", "lo", "up"}) &&
          in(gateway_pid_, {"addr", "add", "10.77.0.1/24", "dev", "mwgw0"}) &&
          in(gateway_pid_, {"link", "set", "mwgw0", "up"}) &&
          in(pid, {"addr", "add", "10.77.0.2/24", "dev", "mwlan0"}) && in(pid, {"link", "set", "mwlan0", "up"}) &&
          in(pid, {"route", "add", "default", "via", "10.77.0.1"})))
      return;
  }
  pid_ = pid;
}

bool LoopbackNamespace::run_to_end(std::vector<std::string> argv) {
  Child step(argv);
  const auto status = step.wait_exit();
  if (status == 0) return true;
  failure_ += step.transcript();
  return false;
}

std::string LoopbackNamespace::why_not() const {
  if (!failure_.empty()) return failure_;
  return holder_ ? holder_->transcript() : "unshare or nsenter missing";
}

std::vector<std::string> LoopbackNamespace::enter(const std::string& pid, std::vector<std::string> argv) const {
  std::vector<std::string> all{nsenter_};
  // The holder of the first namespace owns the user namespace of both.
  if (rootless_) all.insert(all.end(), {"--user=/proc/" + user_pid_ + "/ns/user", "--preserve-credentials"});
  all.insert(all.end(), {"--net=/proc/" + pid + "/ns/net", "--"});
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

std::vector<std::string> LoopbackNamespace::wrap(std::vector<std::string> argv) const {
  return enter(pid_, std::move(argv));
}

std::vector<std::string> LoopbackNamespace::wrap_gateway(std::vector<std::string> argv) const {
  return enter(gateway_pid_, std::move(argv));
}

}  // namespace mw::e2e
