// Camera-sized frames over a loopback TCP connection: sealed (seal on the sending side,
// decode_frames and open_payload on the receiving side) against a plain copy of the same frames.
// The ratio sealed/plain is printed at the end. The same sealed frames also travel as a phone
// reached through the relay would send them: into the stand-in relay's phone-facing port, over
// the PC's control connection and through our splice to a local listener; the ratio
// relayed/direct is printed too. cpu_ms is the whole process's CPU per iteration; the sender,
// the reader and, on the relayed path, our pumps (pump_ms) and the stand-in relay (relay_ms)
// are also counted on their own.
#include <benchmark/benchmark.h>

#include "ratio_reporter.hpp"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "mw/net/relay.hpp"
#include "mw/net/rendezvous.hpp"
#include "mw/rendezvous_sim/running_sim.hpp"

#include "mw/protocol/peer_auth.hpp"
#include "mw/protocol/transport.hpp"
#include "mw/protocol/wire.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using mw::protocol::FrameKind;

// About 8 MiB of whole Video frames of 30 to 60 KB each.
const std::vector<mw::Bytes>& camera_frames() {
  static const std::vector<mw::Bytes> frames = [] {
    std::mt19937 rng(1);
    std::vector<mw::Bytes> out;
    std::size_t total = 0;
    while (total < 8u << 20) {
      mw::Bytes payload(30'000 + rng() % 30'000);
      for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
      out.push_back(mw::protocol::encode_frame(FrameKind::Video, payload));
      total += out.back().size();
    }
    return out;
  }();
  return frames;
}

double cpu_ms(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The run time of this process's long-lived threads, summed by thread name.
std::map<std::string, double> named_threads_cpu_ms() {
  std::map<std::string, double> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::ifstream schedstat(task.path() / "schedstat");
    std::string name;
    double ns = 0;
    if (std::getline(comm, name) && schedstat >> ns) out[name] += ns * 1e-6;
  }
  return out;
}

// Per-iteration CPU of each relay stage, where the run has one: the pumps of our splice and the
// stand-in relay's thread.
void count_stage_cpu(benchmark::State& state, const std::map<std::string, double>& start) {
  const auto end = named_threads_cpu_ms();
  const std::pair<const char*, const char*> stages[] = {{"mw-relay-pump", "pump_ms"}, {"rendezvous-sim", "relay_ms"}};
  for (const auto& [thread, counter] : stages)
    if (auto it = end.find(thread); it != end.end()) {
      const auto before = start.find(thread);
      state.counters[counter] =
          (it->second - (before == start.end() ? 0.0 : before->second)) / static_cast<double>(state.iterations());
    }
}

std::size_t frames_bytes(const std::vector<mw::Bytes>& frames) {
  std::size_t n = 0;
  for (const auto& f : frames) n += f.size();
  return n;
}

// Both ends of one loopback connection.
struct Loopback {
  asio::io_context io;
  tcp::socket sender{io};
  tcp::socket receiver{io};
  Loopback() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    sender.connect(acceptor.local_endpoint());
    receiver = acceptor.accept();
    sender.set_option(tcp::no_delay(true));
  }
};

void BM_PlainTcp(benchmark::State& state) {
  const auto& frames = camera_frames();
  const std::size_t total = frames_bytes(frames);
  Loopback link;
  std::vector<std::uint8_t> buf(64 * 1024);
  for (auto _ : state) {
    std::thread reader([&] {
      std::size_t got = 0;
      while (got < total) {
        boost::system::error_code ec;
        got += link.receiver.read_some(asio::buffer(buf), ec);
        if (ec) return;
      }
    });
    for (const auto& f : frames) asio::write(link.sender, asio::buffer(f));
    reader.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_PlainTcp)->UseRealTime();

// Sends the sealed frames from `phone` and opens them as they reach `pc`.
void sealed_run(benchmark::State& state, tcp::socket& phone, tcp::socket& pc) {
  const auto& frames = camera_frames();
  const std::size_t total = frames_bytes(frames);
  const auto key = mw::protocol::derive_transport_key("bench-token", "nonce-pc", "nonce-phone");
  auto sender = mw::protocol::new_transport_sender(key);
  auto receiver = mw::protocol::new_transport_receiver(key);
  mw::protocol::FrameDecoder decoder;
  std::vector<std::uint8_t> buf(64 * 1024);
  bool intact = true;
  double reader_ms = 0;
  const auto stages_start = named_threads_cpu_ms();
  const double sender_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
  const double cpu_start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) {
    std::thread reader([&] {
      const double reader_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
      std::size_t opened = 0;
      while (opened < frames.size()) {
        boost::system::error_code ec;
        const auto n = pc.read_some(asio::buffer(buf), ec);
        if (ec) return;
        for (auto& f : mw::protocol::decode_frames(decoder, std::span(buf.data(), n))) {
          auto plain = mw::protocol::open_payload(receiver, f.payload, static_cast<std::uint8_t>(f.kind));
          intact = intact && plain.has_value();
          benchmark::DoNotOptimize(plain);
          ++opened;
        }
      }
      reader_ms += cpu_ms(CLOCK_THREAD_CPUTIME_ID) - reader_start;
    });
    for (const auto& f : frames) {
      const auto sealed = mw::protocol::seal_frame(sender, f);
      asio::write(phone, asio::buffer(sealed));
    }
    reader.join();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu_start) / iterations;
  state.counters["sender_ms"] = (cpu_ms(CLOCK_THREAD_CPUTIME_ID) - sender_start) / iterations;
  state.counters["reader_ms"] = reader_ms / iterations;
  count_stage_cpu(state, stages_start);
  if (!intact) state.SkipWithError("a sealed frame did not open");
  // Counted in plaintext bytes, as the plain run is.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_SealedTcp(benchmark::State& state) {
  Loopback link;
  sealed_run(state, link.sender, link.receiver);
}
BENCHMARK(BM_SealedTcp)->UseRealTime();

void BM_SealedRelayed(benchmark::State& state) {
  mw::rendezvous_sim::RunningSim sim;
  auto worker = mw::net::new_register_worker("bench-pc", "Bench", "windows", "bench-secret", sim.base_url(), [] {
    return std::vector<mw::net::RendezvousCandidate>{};
  });
  if (!mw::net::register_with_rendezvous(*worker)) {
    state.SkipWithError("the stand-in service did not take the registration");
    return;
  }
  asio::io_context io;
  tcp::acceptor local(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  mw::net::RelayConfig config;
  config.pc_id = "bench-pc";
  config.secret = "bench-secret";
  config.host = "127.0.0.1";
  config.port = sim.relay_port();
  config.local_port = local.local_endpoint().port();
  config.out = [](std::string_view) {};
  mw::net::RelayAttachThread relay(config, std::make_shared<std::atomic<bool>>(false), std::chrono::milliseconds(0));
  const auto line = sim.wait_line("relay attached pcId=bench-pc phone-port ");
  if (!line) {
    state.SkipWithError("the PC did not attach");
    return;
  }
  tcp::socket phone(io);
  phone.connect({asio::ip::make_address_v4("127.0.0.1"),
                 static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(' ') + 1)))});
  phone.set_option(tcp::no_delay(true));
  // The splice starts with the phone's first bytes.
  const std::uint8_t hello = 0;
  asio::write(phone, asio::buffer(&hello, 1));
  tcp::socket pc = local.accept();
  std::uint8_t first = 1;
  asio::read(pc, asio::buffer(&first, 1));
  sealed_run(state, phone, pc);
  phone.close();
}
BENCHMARK(BM_SealedRelayed)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  mw::bench::print_rates(reporter.rate, "sealed", "BM_SealedTcp/real_time", "plain", "BM_PlainTcp/real_time",
                         "sealed/plain", 0.50);
  mw::bench::print_rates(reporter.rate, "relayed", "BM_SealedRelayed/real_time", "direct", "BM_SealedTcp/real_time",
                         "relayed/direct", 0.80);
  return 0;
}
