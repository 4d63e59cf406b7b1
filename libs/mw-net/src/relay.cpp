// The relay attach: one control connection at a time on blocking sockets, a fresh challenge
// per attempt, and a plain byte splice to the knock listener once a phone comes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "mw/base/base64.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/net/rendezvous.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/thread_description.hpp"
#include "log.hpp"

namespace mw::net {
namespace {

using namespace std::chrono_literals;

std::string errno_text(int error) { return std::system_category().message(error); }

// A socket descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Sends everything; the error number of a failed send.
std::optional<int> send_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<int> send_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  return send_all(fd, line.data(), line.size());
}

// Connects with a time limit; the socket is blocking again afterwards.
std::expected<Fd, int> connect_within(const addrinfo& a, std::chrono::milliseconds limit) {
  Fd fd(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol));
  if (fd.get() < 0) return std::unexpected(errno);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(errno);
    pollfd p{fd.get(), POLLOUT, 0};
    int ready = 0;
    do ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return std::unexpected(ETIMEDOUT);
    if (ready < 0) return std::unexpected(errno);
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) return std::unexpected(error);
  }
  ::fcntl(fd.get(), F_SETFL, flags);
  return fd;
}

void set_receive_limit(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

enum class LineEnd { Closed, TooLong };

// One line, one byte per receive, so nothing after the line feed is taken from the socket:
// what follows the PORT line belongs to the phone.
std::expected<std::string, LineEnd> read_line(int fd) {
  RelayLineReader reader;
  for (;;) {
    std::uint8_t byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(LineEnd::Closed);
    switch (reader.feed(byte)) {
      case RelayLineReader::Outcome::More: break;
      case RelayLineReader::Outcome::Line: return reader.line();
      case RelayLineReader::Outcome::TooLong: return std::unexpected(LineEnd::TooLong);
    }
  }
}

std::string line_failure(LineEnd end) {
  return end == LineEnd::TooLong ? "relay line too long" : "relay closed before replying";
}

std::expected<Fd, std::string> connect_control(const RelayConfig& c) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(c.port);
  if (const int rc = ::getaddrinfo(c.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return std::unexpected(fmt::format("control connect {}:{} \u2014 {}", c.host, c.port,
                                       rc == EAI_SYSTEM ? errno_text(errno) : std::string(::gai_strerror(rc))));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  if (!found) return std::unexpected(std::string("no address resolved"));
  int last = 0;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    auto fd = connect_within(*a, c.timings.connect_limit);
    if (fd) return std::move(*fd);
    last = fd.error();
  }
  return std::unexpected(fmt::format("control connect {}:{} \u2014 {}", c.host, c.port, errno_text(last)));
}

std::expected<Fd, int> connect_loopback(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::unexpected(errno);
  return fd;
}

// The splice's one-message channel: the first pump to end wakes the splicer.
struct SpliceDone {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  void signal() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
  }
};

// How many received blocks one send may carry.
constexpr std::size_t kBlocksPerSend = 4;

// One direction, received one block at a time. A block that came full is followed by the blocks
// already waiting behind it (taken without waiting, so nothing is held back) and all of them go
// out in one send: a loopback send costs about as much as the receive of a whole block, and a
// camera stream would otherwise pay it for every 16 KiB. At the end of the stream the
// destination gets what was received, then a half-close; a failed send just closes.
void pump_bytes(int from, int to, const std::shared_ptr<SpliceDone>& done) {
  (void)win::set_thread_description(u"mw-relay-pump");
  std::vector<std::uint8_t> buffer(kBlocksPerSend * kRelayBlock, 0);
  bool source_open = true;
  bool sent = true;
  while (source_open && sent) {
    std::size_t held = 0;
    int flags = 0;
    while (held < buffer.size()) {
      const ssize_t n = ::recv(from, buffer.data() + held, kRelayBlock, flags);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && flags != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        source_open = false;
        break;
      }
      held += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < kRelayBlock) break;  // a short block: nothing more waits
      flags = MSG_DONTWAIT;
    }
    sent = held == 0 || !send_all(to, buffer.data(), held);
  }
  if (sent) ::shutdown(to, SHUT_WR);
  ::close(from);
  ::close(to);
  done->signal();
}

}  // namespace

RelayLineReader::Outcome RelayLineReader::feed(std::uint8_t byte) {
  if (byte == '\n') {
    line_ = to_valid_utf8(raw_);
    raw_.clear();
    return Outcome::Line;
  }
  if (byte == '\r') return Outcome::More;
  raw_.push_back(static_cast<char>(byte));
  if (raw_.size() > kRelayLineLimit) {
    raw_.clear();
    return Outcome::TooLong;
  }
  return Outcome::More;
}

std::string url_host(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('/'));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) {
    const auto close = url.find(']');
    return std::string(close == std::string_view::npos ? url.substr(1) : url.substr(1, close - 1));
  }
  // A bare IPv6 address holds several colons and no port can be told from it.
  if (std::count(url.begin(), url.end(), ':') > 1) return std::string(url);
  return std::string(url.substr(0, url.find(':')));
}

std::string relay_host() {
  if (auto v = win::get_environment_variable("MYRTLEWAVE_RELAY_HOST"); v && !v->empty() && is_valid_utf8(*v)) {
    if (v->size() > 2 && v->front() == '[' && v->back() == ']') return v->substr(1, v->size() - 2);
    return *v;
  }
  return url_host(rendezvous_base_url());
}

std::optional<std::uint16_t> parse_port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::uint16_t relay_port() {
  auto v = win::get_environment_variable("MYRTLEWAVE_RELAY_PORT");
  if (!v || !is_valid_utf8(*v)) return kDefaultRelayPort;
  return parse_port_number(*v).value_or(kDefaultRelayPort);
}

std::optional<std::uint16_t> parse_port_reply(std::string_view line) {
  line = trim_white_space(line);
  if (!line.starts_with("PORT ")) return std::nullopt;
  return parse_port_number(trim_white_space(line.substr(5)));
}

std::optional<std::string_view> parse_challenge(std::string_view line) {
  if (line.size() < 10 || !line.starts_with("CHALLENGE ")) return std::nullopt;
  return line.substr(10);
}

std::string relay_proof(std::string_view secret, std::string_view challenge) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), mac.data(), &size);
  return base64_encode(std::span<const std::uint8_t>(mac.data(), size));
}

std::optional<RelayConfig> start_relay(std::string pc_id, std::string secret, std::uint16_t local_port) {
  std::string host = relay_host();
  if (host.empty()) return std::nullopt;
  RelayConfig config;
  config.pc_id = std::move(pc_id);
  config.secret = std::move(secret);
  config.host = std::move(host);
  config.port = relay_port();
  config.local_port = local_port;
  return config;
}

std::optional<std::string> relay_attach_once(const RelayConfig& c) {
  auto control = connect_control(c);
  if (!control) return control.error();
  const int fd = control->get();
  if (auto e = send_line(fd, fmt::format("AUTH {}", c.pc_id))) return fmt::format("write AUTH \u2014 {}", errno_text(*e));
  set_receive_limit(fd, c.timings.reply_limit);

  auto challenge_line = read_line(fd);
  if (!challenge_line) return line_failure(challenge_line.error());
  const auto challenge = parse_challenge(*challenge_line);
  if (!challenge) return fmt::format("expected CHALLENGE, got {}", quote_for_log(*challenge_line));
  if (auto e = send_line(fd, fmt::format("ATTACH {} {}", c.pc_id, relay_proof(c.secret, *challenge))))
    return fmt::format("write ATTACH \u2014 {}", errno_text(*e));

  auto port_line = read_line(fd);
  if (!port_line) return line_failure(port_line.error());
  const auto port = parse_port_reply(*port_line);
  if (!port) return fmt::format("unexpected relay reply: {}", quote_for_log(*port_line));
  set_receive_limit(fd, 0ms);
  detail::out_line(c.out, fmt::format("[relay] attached; phone-facing port {}", *port));

  std::vector<std::uint8_t> first(kRelayBlock, 0);
  ssize_t n = 0;
  do n = ::recv(fd, first.data(), first.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return std::string("relay closed before a phone connected");

  auto local = connect_loopback(c.local_port);
  if (!local) return fmt::format("local connect 127.0.0.1:{} \u2014 {}", c.local_port, errno_text(local.error()));
  if (auto e = send_all(local->get(), first.data(), static_cast<std::size_t>(n)))
    return fmt::format("forward phone hello to local \u2014 {}", errno_text(*e));
  splice_connections(control->release(), local->release());
  return std::nullopt;
}

void run_relay_attach(RelayConfig config) {
  while (!config.stop->load()) {
    if (auto failure = relay_attach_once(config))
      detail::out_line(config.out, fmt::format("[relay] attach ended: {}", *failure));
    for (int i = 0; i < config.timings.pause_steps && !config.stop->load(); ++i)
      std::this_thread::sleep_for(config.timings.pause_step);
  }
}

void delayed_relay_start(RelayConfig config, std::shared_ptr<std::atomic<bool>> stop,
                         std::chrono::milliseconds delay) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < deadline && !stop->load())
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(100ms, deadline - std::chrono::steady_clock::now()));
  std::thread(run_relay_attach, std::move(config)).detach();
}

void splice_connections(int relay_socket, int local_socket) {
  Fd relay(relay_socket);
  Fd local(local_socket);
  // Both carry a phone session from here on, whose small frames must not wait for the
  // acknowledgement of the previous one (see the session's own socket). Not a TCP socket
  // (a test's socket pair): nothing to set.
  for (int fd : {relay_socket, local_socket}) {
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::array<int, 4> copies{::dup(relay_socket), ::dup(local_socket), ::dup(local_socket), ::dup(relay_socket)};
  if (std::any_of(copies.begin(), copies.end(), [](int fd) { return fd < 0; })) {
    for (int fd : copies)
      if (fd >= 0) ::close(fd);
    return;
  }
  auto done = std::make_shared<SpliceDone>();
  std::thread(pump_bytes, copies[0], copies[1], done).detach();
  std::thread(pump_bytes, copies[2], copies[3], done).detach();
  std::unique_lock lock(done->mutex);
  done->changed.wait(lock, [&] { return done->done; });
  // Ends the other pump's waiting receive; it closes its own copies.
  ::shutdown(relay_socket, SHUT_RDWR);
  ::shutdown(local_socket, SHUT_RDWR);
}

}  // namespace mw::net
