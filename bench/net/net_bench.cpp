// Camera-sized frames over a loopback TCP connection: sealed (seal on the sending side,
// decode_frames and open_payload on the receiving side) against a plain copy of the same frames.
// The ratio sealed/plain is printed at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.hpp"

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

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

void BM_SealedTcp(benchmark::State& state) {
  const auto& frames = camera_frames();
  const std::size_t total = frames_bytes(frames);
  const auto key = mw::protocol::derive_transport_key("bench-token", "nonce-pc", "nonce-phone");
  auto sender = mw::protocol::new_transport_sender(key);
  auto receiver = mw::protocol::new_transport_receiver(key);
  mw::protocol::FrameDecoder decoder;
  Loopback link;
  std::vector<std::uint8_t> buf(64 * 1024);
  bool intact = true;
  for (auto _ : state) {
    std::thread reader([&] {
      std::size_t opened = 0;
      while (opened < frames.size()) {
        boost::system::error_code ec;
        const auto n = link.receiver.read_some(asio::buffer(buf), ec);
        if (ec) return;
        for (auto& f : mw::protocol::decode_frames(decoder, std::span(buf.data(), n))) {
          auto plain = mw::protocol::open_payload(receiver, f.payload,
                                                  static_cast<std::uint8_t>(f.kind));
          intact = intact && plain.has_value();
          benchmark::DoNotOptimize(plain);
          ++opened;
        }
      }
    });
    for (const auto& f : frames) {
      const auto sealed = mw::protocol::seal_frame(sender, f);
      asio::write(link.sender, asio::buffer(sealed));
    }
    reader.join();
  }
  if (!intact) state.SkipWithError("a sealed frame did not open");
  // Counted in plaintext bytes, as the plain run is.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_SealedTcp)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  mw::bench::print_rates(reporter.rate, "sealed", "BM_SealedTcp/real_time", "plain", "BM_PlainTcp/real_time",
                         "sealed/plain", 0.50);
  return 0;
}
