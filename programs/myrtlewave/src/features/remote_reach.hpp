// Remote reach: registration with the rendezvous service from start-up to shutdown, and the
// relay attach, which begins 10 seconds after start-up (or at once when the registration
// stops first) and runs until shutdown. The feature owns both threads and joins them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mw/app/app_context.hpp"
#include "mw/net/relay.hpp"
#include "mw/net/rendezvous.hpp"

namespace mw::app {

struct RemoteReachServices {
  // The gateway's mapping of the knock port for the register body's last candidate; empty: no
  // mapped candidate.
  net::KnockPortMapper map_knock_port;
  // Replaces the whole candidate list (tests); empty: this machine's, with the mapping above.
  net::CandidateProvider candidates;
  // Whether the relay attach starts at all (in-process tests that need no relay leave it off).
  bool relay = true;
  std::chrono::milliseconds relay_delay = std::chrono::seconds(10);
};

struct RemoteReachFeature {
  std::shared_ptr<net::RegisterWorker> worker;
  std::jthread registration;
  std::unique_ptr<net::RelayAttachThread> relay;

  RemoteReachFeature() = default;
  RemoteReachFeature(const RemoteReachFeature&) = delete;
  RemoteReachFeature& operator=(const RemoteReachFeature&) = delete;
  ~RemoteReachFeature();

  // Start-up: the secret from the token store, the registration thread, the delayed relay.
  void start(AppContext& app, const std::string& pc_id, const std::string& pc_name,
             const RemoteReachServices& services);
  // Shutdown: stops the relay attach and the registration, tells the service this PC goes
  // offline and joins both threads.
  void shut_down(AppContext& app);
};

}  // namespace mw::app
