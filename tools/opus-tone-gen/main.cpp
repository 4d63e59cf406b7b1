// opus-tone-gen > programs/myrtlewave/src/selftest_tone.hpp
#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

int main() {
  constexpr int kRate = 48000, kFrame = 960, kPackets = 30;
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &error);
  if (error != OPUS_OK) {
    std::fprintf(stderr, "opus-tone-gen: %s\n", opus_strerror(error));
    return 1;
  }
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
  std::printf("// The self-test's tone: %d Opus packets (20 ms each) of a 440 Hz mono tone at 48 kHz,\n"
              "// written by tools/opus-tone-gen. Do not edit.\n#pragma once\n\n#include <array>\n#include <cstdint>\n"
              "#include <span>\n\nnamespace mw::app {\n",
              kPackets);
  std::vector<std::vector<unsigned char>> packets;
  long sample = 0;
  for (int p = 0; p < kPackets; ++p) {
    std::vector<opus_int16> pcm(kFrame);
    for (auto& s : pcm) {
      s = static_cast<opus_int16>(12000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(sample++) / kRate));
    }
    std::vector<unsigned char> out(1500);
    const int n = opus_encode(encoder, pcm.data(), kFrame, out.data(), static_cast<opus_int32>(out.size()));
    if (n < 0) {
      std::fprintf(stderr, "opus-tone-gen: %s\n", opus_strerror(n));
      return 1;
    }
    out.resize(static_cast<std::size_t>(n));
    packets.push_back(out);
  }
  opus_encoder_destroy(encoder);
  for (std::size_t p = 0; p < packets.size(); ++p) {
    std::printf("inline constexpr std::array<std::uint8_t, %zu> kTonePacket%zu = {", packets[p].size(), p);
    for (std::size_t i = 0; i < packets[p].size(); ++i) std::printf("%s%u,", i % 16 == 0 ? "\n    " : " ", packets[p][i]);
    std::printf("};\n");
  }
  std::printf("inline const std::array<std::span<const std::uint8_t>, %d> kSelftestTone = {\n", kPackets);
  for (std::size_t p = 0; p < packets.size(); ++p) std::printf("    kTonePacket%zu,\n", p);
  std::printf("};\n\n}  // namespace mw::app\n");
  return 0;
}
