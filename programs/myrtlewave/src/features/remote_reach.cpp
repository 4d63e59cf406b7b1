#include "features/remote_reach.hpp"

#include <system_error>

#include <fmt/format.h>

#include "mw/app/log_file.hpp"
#include "mw/net/token.hpp"

namespace mw::app {

namespace {

// The relay goes before the registration's stop flag is set: that flag would start a relay
// still waiting for its delay.
void stop_relay(RemoteReachFeature& feature) {
  if (feature.relay) feature.relay->stop();
  feature.relay.reset();
}

}  // namespace

RemoteReachFeature::~RemoteReachFeature() {
  // A run that ended without its shutdown (a failed start-up): the threads end here, the
  // registration within its request limit at most.
  stop_relay(*this);
  if (worker) worker->stop->store(true);
}

void RemoteReachFeature::start(AppContext& app, const std::string& pc_id, const std::string& pc_name,
                               const RemoteReachServices& services) {
  net::TokenStore store = net::load_token_store(net::token_store_path());
  const std::string secret = net::load_rendezvous_secret(store);
  net::CandidateProvider candidates = services.candidates;
  if (!candidates) candidates = [map = services.map_knock_port] { return net::candidate_addresses(map); };
  worker = net::new_register_worker(pc_id, pc_name, "windows", secret, net::rendezvous_base_url(),
                                    std::move(candidates));
  const LoopOutput output = app.output;
  worker->out = [output](std::string_view line) { output.out(line); };
  try {
    registration = std::jthread([w = worker] { run_guarded([&] { net::run_register_loop(w); }); });
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }

  if (!services.relay) return;
  auto config = net::start_relay(pc_id, secret, net::kKnockPort);
  if (!config) return;
  config->out = worker->out;
  try {
    relay = std::make_unique<net::RelayAttachThread>(std::move(*config), worker->stop, services.relay_delay,
                                                     run_guarded);
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

void RemoteReachFeature::shut_down(AppContext& app) {
  if (!worker) return;
  stop_relay(*this);
  worker->stop->store(true);
  if (auto status = net::deregister_from_rendezvous(*worker))
    app.output.out(fmt::format("  rendezvous: deregistered (HTTP {})", *status));
  else
    app.output.out(fmt::format("  rendezvous: deregister skipped ({})", status.error()));
  // The registration in flight has ended by now or ends within one wait step: nothing of the
  // thread outlives the run's state.
  if (registration.joinable()) registration.join();
  worker.reset();
}

}  // namespace mw::app
