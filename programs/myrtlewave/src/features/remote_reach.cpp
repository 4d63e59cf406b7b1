#include "features/remote_reach.hpp"

#include <system_error>

#include <fmt/format.h>

#include "mw/app/log_file.hpp"
#include "mw/net/token.hpp"

namespace mw::app {

RemoteReachFeature::~RemoteReachFeature() {
  // A run that ended without its shutdown (a failed start-up) lets the thread go.
  if (worker) worker->stop->store(true);
  if (registration.joinable()) registration.detach();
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
    registration = spawn_guarded([w = worker] { net::run_register_loop(w); });
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }

  if (!services.relay) return;
  auto relay = net::start_relay(pc_id, secret, net::kKnockPort);
  if (!relay) return;
  relay->out = worker->out;
  try {
    // Let go at once: it ends when it has started the relay thread.
    spawn_guarded([config = std::move(*relay), stop = worker->stop, delay = services.relay_delay] {
      net::delayed_relay_start(config, stop, delay);
    }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

void RemoteReachFeature::shut_down(AppContext& app) {
  if (!worker) return;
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
