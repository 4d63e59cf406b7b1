// The relay attach against the stand-in relay on loopback: its settings, its line parsing, the
// proof, every way an attempt ends, and a relayed phone reaching a local listener.

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netdb.h>

#include <cerrno>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "mw/net/relay.hpp"
#include "mw/net/rendezvous.hpp"
#include "mw/rendezvous_sim/running_sim.hpp"
#include "mw/win/testing.hpp"

// This test program is linked with --wrap=getaddrinfo and --wrap=send: a test arms one fault
// and the call it names fails; every other call goes through to the system's.
namespace {
struct LinkFaults {
  std::mutex mutex;
  std::optional<int> resolver;  // getaddrinfo's answer to every lookup (0: success, no address)
  int resolver_errno = 0;
  std::string send_prefix;          // a send whose bytes begin with this fails with EPIPE
  std::uint16_t send_peer_port = 0;  // so does a send to a socket whose peer has this port
};
LinkFaults g_faults;
}  // namespace

extern "C" {
int __real_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res);
ssize_t __real_send(int fd, const void* data, size_t size, int flags);

int __wrap_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  {
    std::lock_guard lock(g_faults.mutex);
    if (g_faults.resolver) {
      *res = nullptr;
      errno = g_faults.resolver_errno;
      return *g_faults.resolver;
    }
  }
  return __real_getaddrinfo(node, service, hints, res);
}

ssize_t __wrap_send(int fd, const void* data, size_t size, int flags) {
  bool refuse = false;
  {
    std::lock_guard lock(g_faults.mutex);
    const std::string_view bytes(static_cast<const char*>(data), size);
    refuse = !g_faults.send_prefix.empty() && bytes.starts_with(g_faults.send_prefix);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (g_faults.send_peer_port != 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == g_faults.send_peer_port)
      refuse = true;
  }
  if (refuse) {
    errno = EPIPE;
    return -1;
  }
  return __real_send(fd, data, size, flags);
}
}

namespace mw::net {
namespace {

using namespace std::chrono_literals;
using rendezvous_sim::RelayFault;
using rendezvous_sim::RunningSim;
using rendezvous_sim::SimOptions;
using ::testing::HasSubstr;
namespace wt = mw::win::testing;
namespace asio = boost::asio;
using asio::ip::tcp;

TEST(RelaySettings, HostFromTheEnvironmentOrTheRendezvousUrl) {
  wt::SimulatedMachine machine;
  wt::set_environment_override("MYRTLEWAVE_RELAY_HOST", "");
  wt::set_environment_override("MYRTLEWAVE_RENDEZVOUS_URL", "https://user:pw@relay.example:8443/a/b");
  EXPECT_EQ(relay_host(), "relay.example");
  wt::set_environment_override("MYRTLEWAVE_RELAY_HOST", "10.0.0.9");
  EXPECT_EQ(relay_host(), "10.0.0.9");
  wt::set_environment_override("MYRTLEWAVE_RELAY_HOST", "[::1]");
  EXPECT_EQ(relay_host(), "::1");

  const std::pair<const char*, const char*> urls[] = {
      {"http://127.0.0.1:9000/x", "127.0.0.1"},
      {"https://a@b@host/x:1", "host"},
      {"http://[2001:db8::1]:9000/x", "2001:db8::1"},
      {"http://[::1]/x", "::1"},
      {"http://2001:db8::1/x", "2001:db8::1"},
      {"relay.example/path", "relay.example"},
      {"relay.example:77", "relay.example"},
      {"http:///path", ""},
      {"", ""},
  };
  for (const auto& [url, host] : urls) EXPECT_EQ(url_host(url), host) << url;

  wt::set_environment_override("MYRTLEWAVE_RELAY_HOST", std::nullopt);
  wt::set_environment_override("MYRTLEWAVE_RENDEZVOUS_URL", "http:///only-a-path");
  EXPECT_EQ(start_relay("pc", "s", 8766), std::nullopt);
  wt::set_environment_override("MYRTLEWAVE_RENDEZVOUS_URL", "http://127.0.0.1:1/r");
  wt::set_environment_override("MYRTLEWAVE_RELAY_PORT", "9001");
  const auto config = start_relay("pc", "s", 8766);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->host, "127.0.0.1");
  EXPECT_EQ(config->port, 9001);
  EXPECT_EQ(config->local_port, 8766);
  EXPECT_FALSE(config->stop->load());
}

TEST(RelaySettings, PortFromTheEnvironment) {
  wt::SimulatedMachine machine;
  const std::pair<std::optional<std::string>, std::uint16_t> cases[] = {
      {std::nullopt, 8788}, {"+9000", 9000}, {"9000 ", 8788}, {" 9000", 8788}, {"70000", 8788}, {"-1", 8788},
      {"0", 0},             {"", 8788},      {"65535", 65535}, {"0009000", 9000}, {"++1", 8788}, {"\xff", 8788},
  };
  for (const auto& [value, port] : cases) {
    wt::set_environment_override("MYRTLEWAVE_RELAY_PORT", value);
    EXPECT_EQ(relay_port(), port) << value.value_or("(unset)");
  }
}

TEST(RelayLines, PortAndChallengeParsing) {
  const std::pair<const char*, std::optional<std::uint16_t>> ports[] = {
      {"PORT 9000", 9000}, {"  PORT 9000 \t", 9000}, {"PORT  +9000", 9000}, {"port 9000", std::nullopt},
      {"PORT9000", std::nullopt}, {"PORT 70000", std::nullopt}, {"PORT ", std::nullopt}, {"PORT 90 00", std::nullopt},
      {"PORT 0", 0}, {"PORT -1", std::nullopt},
  };
  for (const auto& [line, port] : ports) EXPECT_EQ(parse_port_reply(line), port) << line;

  EXPECT_EQ(parse_challenge("CHALLENGE abc"), "abc");
  EXPECT_EQ(parse_challenge("CHALLENGE   x "), "  x ");
  EXPECT_EQ(parse_challenge("CHALLENGE "), "");
  EXPECT_EQ(parse_challenge("CHALLENGE"), std::nullopt);
  EXPECT_EQ(parse_challenge("CHALLENGEabc"), std::nullopt);
  EXPECT_EQ(parse_challenge("challenge abc"), std::nullopt);
}

std::vector<std::string> feed_all(RelayLineReader& reader, std::string_view bytes, bool* too_long = nullptr) {
  std::vector<std::string> lines;
  for (char c : bytes) switch (reader.feed(static_cast<std::uint8_t>(c))) {
      case RelayLineReader::Outcome::Line: lines.push_back(reader.line()); break;
      case RelayLineReader::Outcome::TooLong:
        if (too_long) *too_long = true;
        break;
      case RelayLineReader::Outcome::More: break;
    }
  return lines;
}

TEST(RelayLines, ReaderDropsCarriageReturnsReplacesBadBytesAndCapsLength) {
  RelayLineReader reader;
  EXPECT_EQ(feed_all(reader, "CHALLENGE a\rb \r\nPORT 1\n\n\xC3(x\n"),
            (std::vector<std::string>{"CHALLENGE ab ", "PORT 1", "", "\xEF\xBF\xBD(x"}));
  bool too_long = false;
  EXPECT_EQ(feed_all(reader, std::string(kRelayLineLimit, 'y') + "\n", &too_long).size(), 1u);
  EXPECT_FALSE(too_long);
  EXPECT_TRUE(feed_all(reader, std::string(kRelayLineLimit + 1, 'y'), &too_long).empty());
  EXPECT_TRUE(too_long);
}

TEST(RelayProof, MatchesAnIndependentHmac) {
  // RFC 4231, test case 2, in standard base64.
  EXPECT_EQ(relay_proof("Jefe", "what do ya want for nothing?"), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
  EXPECT_EQ(relay_proof("s", "c").size(), 44u);
}

// A PC registered with the stand-in, and the relay settings that point at it.
struct Attach {
  explicit Attach(SimOptions options = {}) : sim(options) {
    auto worker = new_register_worker("pc-1", "Desk", "windows", "s3cret", sim.base_url(), [] {
      return std::vector<RendezvousCandidate>{};
    });
    EXPECT_TRUE(register_with_rendezvous(*worker));
    config.pc_id = "pc-1";
    config.secret = "s3cret";
    config.host = "127.0.0.1";
    config.port = sim.relay_port();
    config.local_port = 1;
    config.timings.reply_limit = 300ms;
    config.timings.connect_limit = 1s;
    config.out = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
  // One attempt on an io_context of its own, on the calling thread.
  std::optional<std::string> once() {
    asio::io_context io;
    auto result = asio::co_spawn(io, relay_attach_once(config), asio::use_future);
    io.run();
    return result.get();
  }
  std::future<std::optional<std::string>> attempt() {
    return std::async(std::launch::async, [this] { return once(); });
  }
  // Whether the PC has written `count` lines, within a few seconds.
  bool wait_for_lines(std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (lines.size() >= count) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // The phone-facing port from the stand-in's attach line.
  std::uint16_t phone_port() {
    const auto line = sim.wait_line("relay attached pcId=pc-1 phone-port ");
    return line ? static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(' ') + 1))) : 0;
  }

  RunningSim sim;
  RelayConfig config;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(RelayAttach, EveryWayAnAttemptEndsBeforeAPhoneComes) {
  const std::pair<RelayFault, std::string> cases[] = {
      {RelayFault::Silent, "relay closed before replying"},
      {RelayFault::Close, "relay closed before replying"},
      {RelayFault::NoChallenge, R"(expected CHALLENGE, got "HELLO \"pc\"")"},
      {RelayFault::LongLine, "relay line too long"},
      {RelayFault::BadPort, R"(unexpected relay reply: "PORT x7")"},
      {RelayFault::CloseAfterPort, "relay closed before a phone connected"},
  };
  for (const auto& [fault, text] : cases) {
    SimOptions options;
    options.relay_fault = fault;
    Attach a(options);
    EXPECT_EQ(a.once(), text);
  }
  SimOptions lower;
  lower.relay_fault = RelayFault::LowerCasePort;
  Attach a(lower);
  EXPECT_THAT(a.once().value_or(""), ::testing::MatchesRegex(R"(unexpected relay reply: "port [0-9]+")"));

  // A wrong secret: the relay refuses the proof.
  Attach wrong;
  wrong.config.secret = "guess";
  EXPECT_EQ(wrong.once(), R"(unexpected relay reply: "DENIED")");
  for (const auto& line : wrong.sim.lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("s3cret")));

  // Nothing listens on the relay's port.
  Attach closed;
  closed.config.port = 1;
  EXPECT_EQ(closed.once(), "control connect 127.0.0.1:1 \u2014 Connection refused");
}

// Arms a link fault for the length of a scope.
struct ArmedFault {
  explicit ArmedFault(const std::function<void(LinkFaults&)>& arm) {
    std::lock_guard lock(g_faults.mutex);
    arm(g_faults);
  }
  ~ArmedFault() {
    std::lock_guard lock(g_faults.mutex);
    g_faults.resolver.reset();
    g_faults.resolver_errno = 0;
    g_faults.send_prefix.clear();
    g_faults.send_peer_port = 0;
  }
};

TEST(RelayAttach, ResolverAndWriteFailuresEndTheAttempt) {
  struct Case {
    std::function<void(LinkFaults&)> arm;
    std::string text;  // "{}": the relay's port
  };
  const Case cases[] = {
      {[](LinkFaults& f) { f.resolver = EAI_NONAME; }, "control connect relay.test:{} \u2014 Host not found (authoritative)"},
      {[](LinkFaults& f) {
         f.resolver = EAI_SYSTEM;
         f.resolver_errno = EMFILE;
       },
       "control connect relay.test:{} \u2014 Too many open files"},
      {[](LinkFaults& f) { f.resolver = 0; }, "no address resolved"},
      {[](LinkFaults& f) { f.send_prefix = "AUTH "; }, "write AUTH \u2014 Broken pipe"},
      {[](LinkFaults& f) { f.send_prefix = "ATTACH "; }, "write ATTACH \u2014 Broken pipe"},
  };
  for (const auto& c : cases) {
    Attach a;
    a.config.host = "relay.test";
    if (c.text.starts_with("write")) a.config.host = "127.0.0.1";
    const ArmedFault fault(c.arm);
    EXPECT_EQ(a.once(), fmt::format(fmt::runtime(c.text), a.config.port));
  }
}

TEST(RelayAttach, APhoneHelloTheLocalListenerCannotTakeEndsTheAttempt) {
  Attach a;
  asio::io_context io;
  tcp::acceptor local(io, {asio::ip::address_v4::loopback(), 0});
  a.config.local_port = local.local_endpoint().port();
  const ArmedFault fault([&](LinkFaults& f) { f.send_peer_port = a.config.local_port; });
  auto attempt = a.attempt();
  const std::uint16_t port = a.phone_port();
  ASSERT_NE(port, 0);
  tcp::socket phone(io);
  phone.connect({asio::ip::address_v4::loopback(), port});
  asio::write(phone, asio::buffer(std::string("PhoneHello bytes")));
  EXPECT_EQ(attempt.get(), "forward phone hello to local \u2014 Broken pipe");
}

TEST(RelayAttach, APhoneWithoutALocalListenerEndsInLocalConnect) {
  SimOptions options;
  options.relay_fault = RelayFault::CrInChallenge;  // the proof is over the text without the CR
  Attach a(options);
  auto attempt = a.attempt();
  const std::uint16_t port = a.phone_port();
  ASSERT_NE(port, 0);
  asio::io_context io;
  tcp::socket phone(io);
  phone.connect({asio::ip::address_v4::loopback(), port});
  asio::write(phone, asio::buffer(std::string("hello")));
  EXPECT_EQ(attempt.get(), "local connect 127.0.0.1:1 \u2014 Connection refused");
  EXPECT_EQ(a.lines, (std::vector<std::string>{fmt::format("[relay] attached; phone-facing port {}", port)}));
}

// Bytes whose pattern does not line up with relayed blocks.
std::string unrepeating_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  return bytes;
}

TEST(RelayAttach, ARelayedPhoneReachesTheLocalListenerBothWays) {
  Attach a;
  asio::io_context io;
  tcp::acceptor local(io, {asio::ip::address_v4::loopback(), 0});
  a.config.local_port = local.local_endpoint().port();
  auto attempt = a.attempt();
  const std::uint16_t port = a.phone_port();
  ASSERT_NE(port, 0);

  tcp::socket phone(io);
  phone.connect({asio::ip::address_v4::loopback(), port});
  const std::string hello = "PhoneHello bytes";
  asio::write(phone, asio::buffer(hello));
  tcp::socket pc = local.accept();
  std::string got(hello.size(), '\0');
  asio::read(pc, asio::buffer(got));
  EXPECT_EQ(got, hello);

  // Many relayed blocks each way, several sent together: a byte pattern that does not repeat
  // on block boundaries shows a block lost, doubled or out of order.
  const std::string big = unrepeating_bytes(1024 * 1024 + 123);
  auto down = std::async(std::launch::async, [&] { asio::write(pc, asio::buffer(big)); });
  std::string back(big.size(), '\0');
  asio::read(phone, asio::buffer(back));
  down.get();
  EXPECT_TRUE(back == big);

  // The phone sends its last bytes and leaves at once: the local side gets every byte, then
  // its end of stream, and the attempt succeeds quietly.
  auto up = std::async(std::launch::async, [&] {
    asio::write(phone, asio::buffer(big));
    phone.close();
  });
  boost::system::error_code ec;
  back.assign(big.size() + 1, '\0');
  EXPECT_EQ(asio::read(pc, asio::buffer(back), ec), big.size());
  up.get();
  EXPECT_EQ(ec, asio::error::eof);
  back.resize(big.size());
  EXPECT_TRUE(back == big);
  EXPECT_EQ(attempt.get(), std::nullopt);
  EXPECT_TRUE(a.sim.wait_line("relay phone session ended"));
}

// One loopback TCP connection: (our end, far end).
std::pair<tcp::socket, tcp::socket> connected_pair(asio::io_context& io) {
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket ours(io);
  ours.connect(acceptor.local_endpoint());
  return {std::move(ours), acceptor.accept()};
}

// The splice on a thread of its own, over sockets of the test's io_context.
std::thread splice_on_a_thread(tcp::socket relay, tcp::socket local) {
  return std::thread([relay = std::move(relay), local = std::move(local)]() mutable {
    asio::io_context io;
    // Moved onto this thread's io_context through their descriptors.
    tcp::socket r(io, tcp::v4(), relay.release());
    tcp::socket l(io, tcp::v4(), local.release());
    asio::co_spawn(io, splice_connections(std::move(r), std::move(l)), asio::detached);
    io.run();
  });
}

TEST(RelaySplice, BytesWaitingBeforeTheEndOfStreamArriveBeforeTheHalfClose) {
  // Whole blocks and the end of stream are all waiting when the splice starts, so one pass of
  // the pump meets both.
  asio::io_context io;
  auto [relay, relay_far] = connected_pair(io);
  auto [local, local_far] = connected_pair(io);
  const std::string bytes = unrepeating_bytes(3 * kRelayBlock);
  asio::write(relay_far, asio::buffer(bytes));
  relay_far.shutdown(tcp::socket::shutdown_send);
  std::thread splicer = splice_on_a_thread(std::move(relay), std::move(local));
  std::string got(bytes.size() + 1, '\0');
  boost::system::error_code ec;
  got.resize(asio::read(local_far, asio::buffer(got), ec));
  splicer.join();
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
}

TEST(RelaySplice, BothSplicedSocketsSendEachWriteAtOnce) {
  asio::io_context io;
  auto [relay, relay_far] = connected_pair(io);
  auto [local, local_far] = connected_pair(io);
  // Second descriptors on the spliced sockets, to read their options while the splice runs.
  const int relay_copy = ::dup(relay.native_handle());
  const int local_copy = ::dup(local.native_handle());
  std::thread splicer = splice_on_a_thread(std::move(relay), std::move(local));
  // A byte through the splice: the pumps run, so the splice has set up its sockets.
  asio::write(relay_far, asio::buffer("x", 1));
  char got = 0;
  asio::read(local_far, asio::buffer(&got, 1));
  EXPECT_EQ(got, 'x');
  for (int fd : {relay_copy, local_copy}) {
    int on = 0;
    socklen_t size = sizeof on;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
    EXPECT_NE(on, 0) << (fd == relay_copy ? "relay side" : "local side");
  }
  relay_far.close();
  local_far.close();
  splicer.join();
  ::close(relay_copy);
  ::close(local_copy);
}

TEST(RelayAttach, TheLoopRetriesAfterAPauseAndEndsOnStop) {
  Attach a;
  a.config.port = 1;
  a.config.timings.pause_step = 5ms;
  a.config.timings.pause_steps = 2;
  auto stop = a.config.stop;
  std::thread relay([&] {
    asio::io_context io;
    asio::co_spawn(io, run_relay_attach(a.config), asio::detached);
    io.run();
  });
  EXPECT_TRUE(a.wait_for_lines(2));
  stop->store(true);
  relay.join();
  std::lock_guard lock(a.mutex);
  ASSERT_GE(a.lines.size(), 2u);
  EXPECT_EQ(a.lines[0], "[relay] attach ended: control connect 127.0.0.1:1 \u2014 Connection refused");
}

TEST(RelayAttach, DelayedStartBeginsAtOnceWhenTheRegistrationStopsAndEndsWithItsOwner) {
  Attach a;
  auto registration_stop = std::make_shared<std::atomic<bool>>(true);
  {
    // A delay no test waits out: an attach seen at all began early.
    RelayAttachThread relay(a.config, registration_stop, std::chrono::hours(1));
    EXPECT_TRUE(a.wait_for_lines(1));
  }
  // Its owner ended the attach while it waited for a phone and joined its thread: no failure
  // line for the cut-short attempt, and nothing more after.
  const std::uint16_t port = a.phone_port();
  std::lock_guard lock(a.mutex);
  EXPECT_EQ(a.lines, (std::vector<std::string>{fmt::format("[relay] attached; phone-facing port {}", port)}));
}

TEST(RelayAttach, StoppingEndsASpliceInProgress) {
  Attach a;
  asio::io_context io;
  tcp::acceptor local(io, {asio::ip::address_v4::loopback(), 0});
  a.config.local_port = local.local_endpoint().port();
  auto relay = std::make_unique<RelayAttachThread>(a.config, std::make_shared<std::atomic<bool>>(false),
                                                   std::chrono::milliseconds(0));
  const std::uint16_t port = a.phone_port();
  ASSERT_NE(port, 0);
  tcp::socket phone(io);
  phone.connect({asio::ip::address_v4::loopback(), port});
  asio::write(phone, asio::buffer(std::string("hello")));
  tcp::socket pc = local.accept();
  std::string got(5, '\0');
  asio::read(pc, asio::buffer(got));
  EXPECT_EQ(got, "hello");
  // Both ends of the splice stay open: only the owner can end it.
  relay.reset();
  boost::system::error_code ec;
  char byte = 0;
  pc.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

}  // namespace
}  // namespace mw::net
