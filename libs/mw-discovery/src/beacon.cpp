#include "mw/discovery/beacon.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/socket_base.hpp>
#include <fmt/format.h>

#include "mw/win/thread_description.hpp"

namespace mw::discovery {

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string presence_payload(std::string_view id, std::string_view name, std::string_view platform,
                             std::uint16_t port) {
  return fmt::format(R"({{"magic":"{}","v":1,"id":"{}","name":"{}","platform":"{}","port":{}}})",
                     json_escape("myrtlewave-presence"), json_escape(id), json_escape(name),
                     json_escape(platform), port);
}

BeaconHandle::BeaconHandle(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

BeaconHandle::BeaconHandle(BeaconHandle&& other) noexcept = default;

BeaconHandle& BeaconHandle::operator=(BeaconHandle&& other) noexcept {
  if (this != &other) {
    release();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

BeaconHandle::~BeaconHandle() { release(); }

void BeaconHandle::release() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
  stop_.reset();
}

namespace {

// What the beacon thread owns: the socket needs its context to outlive it.
struct BeaconState {
  boost::asio::io_context context;
  std::optional<boost::asio::ip::udp::socket> socket;
  std::string payload;
  BeaconSettings settings;
};

void run_beacon(const std::shared_ptr<BeaconState>& state, const std::shared_ptr<std::atomic<bool>>& stop) {
  (void)win::set_thread_description(u"mw-beacon");
  const BeaconSettings& s = state->settings;
  const std::size_t length =
      std::min<std::size_t>(state->payload.size(), std::numeric_limits<std::int32_t>::max());
  const auto payload = boost::asio::buffer(state->payload.data(), length);
  for (;;) {
    if (stop->load()) break;
    // A fresh adapter list every cycle follows networks that come and go.
    const std::vector<Ipv4> targets = s.targets ? s.targets() : broadcast_targets(list_adapters());
    for (const Ipv4& target : targets) {
      boost::system::error_code ignored;
      state->socket->send_to(payload, {target, s.port}, 0, ignored);
    }
    bool stopping = false;
    for (int i = 0; i < s.polls; ++i) {
      if (stop->load()) {
        stopping = true;
        break;
      }
      std::this_thread::sleep_for(s.poll);
    }
    if (stopping) break;
  }
  boost::system::error_code ignored;
  state->socket->close(ignored);
}

}  // namespace

std::optional<BeaconHandle> start_presence_beacon(std::string_view id, std::string_view name,
                                                  std::string_view platform, BeaconSettings settings) {
  auto state = std::make_shared<BeaconState>();
  state->payload = presence_payload(id, name, platform, kKnockPort);
  state->settings = std::move(settings);
  auto socket = bind_any_udp(state->context.get_executor());
  if (!socket) return std::nullopt;
  boost::system::error_code ec;
  socket->set_option(boost::asio::socket_base::broadcast(true), ec);
  if (ec) return std::nullopt;
  state->socket.emplace(std::move(*socket));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([state, stop] { run_beacon(state, stop); });
    return BeaconHandle(std::move(stop), std::move(thread));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace mw::discovery
