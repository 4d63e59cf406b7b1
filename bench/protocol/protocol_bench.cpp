// Frame reading against a plain copy of the same bytes, and sealing/opening against a bare
// OpenSSL ChaCha20-Poly1305 loop. The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.hpp"
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "mw/protocol/transport.hpp"
#include "mw/protocol/wire.hpp"

namespace {

using mw::protocol::FrameKind;

constexpr std::size_t kChunk = 64 * 1024;

// About 8 MiB of camera-sized frames (30 to 60 KB each).
const mw::Bytes& camera_stream() {
  static const mw::Bytes stream = [] {
    std::mt19937 rng(1);
    mw::Bytes out;
    while (out.size() < 8u << 20) {
      mw::Bytes payload(30'000 + rng() % 30'000);
      for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
      const auto f = mw::protocol::encode_frame(FrameKind::Video, payload);
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  }();
  return stream;
}

void BM_DecodeFrames(benchmark::State& state) {
  const auto& stream = camera_stream();
  for (auto _ : state) {
    mw::protocol::FrameDecoder d;
    std::size_t frames = 0;
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      const auto n = std::min(kChunk, stream.size() - at);
      auto out = mw::protocol::decode_frames(d, std::span(stream).subspan(at, n));
      frames += out.size();
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeFrames);

// The same 64 KiB reads, each copied into one reused buffer.
void BM_MemcpyChunks(benchmark::State& state) {
  const auto& stream = camera_stream();
  mw::Bytes dest(kChunk);
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      const auto n = std::min(kChunk, stream.size() - at);
      std::memcpy(dest.data(), stream.data() + at, n);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyChunks);

mw::protocol::TransportKey bench_key() {
  mw::protocol::TransportKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return k;
}

void BM_SealFrame(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto frame = mw::protocol::encode_frame(FrameKind::Video, mw::Bytes(size, 0x42));
  mw::protocol::TransportSender sender(bench_key());
  for (auto _ : state) {
    auto sealed = mw::protocol::seal_frame(sender, frame);
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SealFrame)->Arg(1024)->Arg(65536);

// A new output buffer per message, as the session needs, and one reused context.
void BM_BareSeal(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const mw::Bytes plain(size, 0x42);
  const auto key = bench_key();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_EncryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr);
  std::uint64_t counter = 0;
  const std::uint8_t aad = 1;
  for (auto _ : state) {
    std::uint8_t nonce[12] = {};
    std::memcpy(nonce + 4, &counter, 8);
    ++counter;
    mw::Bytes out(size + 28);
    int len = 0;
    EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nonce, nullptr);
    EVP_EncryptUpdate(ctx, nullptr, &len, &aad, 1);
    EVP_EncryptUpdate(ctx, out.data() + 12, &len, plain.data(), static_cast<int>(size));
    EVP_EncryptFinal_ex(ctx, out.data() + 12 + size, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + 12 + size);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_free(cipher);
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_BareSeal)->Arg(1024)->Arg(65536);

void BM_OpenPayload(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto key = bench_key();
  constexpr std::uint64_t kBatch = 256;
  std::vector<mw::Bytes> sealed;
  for (std::uint64_t c = 0; c < kBatch; ++c)
    sealed.push_back(mw::protocol::seal_payload(key, c, 1, mw::Bytes(size, 0x42)));
  auto receiver = mw::protocol::new_transport_receiver(key);
  std::uint64_t i = 0;
  for (auto _ : state) {
    if (i == kBatch) {  // start the window over rather than seal inside the loop
      receiver.seen.clear();
      receiver.highest = 0;
      i = 0;
    }
    auto plain = mw::protocol::open_payload(receiver, sealed[i++], 1);
    if (!plain) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_OpenPayload)->Arg(1024)->Arg(65536);

void BM_BareOpen(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto key = bench_key();
  const auto sealed = mw::protocol::seal_payload(key, 0, 1, mw::Bytes(size, 0x42));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_DecryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr);
  const std::uint8_t aad = 1;
  for (auto _ : state) {
    mw::Bytes out(sealed.begin() + 12, sealed.end() - 16);
    int len = 0;
    EVP_DecryptInit_ex2(ctx, nullptr, key.data(), sealed.data(), nullptr);
    EVP_DecryptUpdate(ctx, nullptr, &len, &aad, 1);
    EVP_DecryptUpdate(ctx, out.data(), &len, out.data(), static_cast<int>(size));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16,
                        const_cast<std::uint8_t*>(sealed.data() + 12 + size));
    if (EVP_DecryptFinal_ex(ctx, out.data() + size, &len) != 1) state.SkipWithError("tag");
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_free(cipher);
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_BareOpen)->Arg(1024)->Arg(65536);

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  mw::bench::print_ratio(reporter.rate, "decode/memcpy", "BM_DecodeFrames", "BM_MemcpyChunks");
  mw::bench::print_ratio(reporter.rate, "seal/openssl 1KiB", "BM_SealFrame/1024", "BM_BareSeal/1024");
  mw::bench::print_ratio(reporter.rate, "seal/openssl 64KiB", "BM_SealFrame/65536", "BM_BareSeal/65536");
  mw::bench::print_ratio(reporter.rate, "open/openssl 1KiB", "BM_OpenPayload/1024", "BM_BareOpen/1024");
  mw::bench::print_ratio(reporter.rate, "open/openssl 64KiB", "BM_OpenPayload/65536", "BM_BareOpen/65536");
  return 0;
}
