#include "mw/link/rtp_h264.hpp"

#include <algorithm>

#include "mw/link/access_unit.hpp"

namespace mw::link {
namespace {

constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

}  // namespace

void RtpPacket::append_wire(Bytes& out) const {
  const bool extended = header.playout_delay_id >= 1 && header.playout_delay_id <= 14;
  out.reserve(out.size() + kRtpHeaderSize + (extended ? kPlayoutDelayExtensionSize : 0) + size);
  out.push_back(extended ? 0x90 : 0x80);
  out.push_back(static_cast<std::uint8_t>((header.marker ? 0x80 : 0) | (header.payload_type & 0x7f)));
  put16(out, header.sequence);
  put32(out, header.timestamp);
  put32(out, header.ssrc);
  if (extended) {
    // One-byte form (0xBEDE), one 32-bit word: the element's id with length 3 - 1, then 12 bits
    // of minimum and 12 bits of maximum delay, both 0.
    put16(out, 0xBEDE);
    put16(out, 1);
    out.push_back(static_cast<std::uint8_t>(header.playout_delay_id << 4 | 2));
    out.insert(out.end(), {0, 0, 0});
  }
  auto p = payload();
  out.insert(out.end(), p.begin(), p.end());
}

Bytes RtpPacket::wire() const {
  Bytes out;
  append_wire(out);
  return out;
}

std::optional<ParsedRtp> parse_rtp(std::span<const std::uint8_t> wire) {
  if (wire.size() < kRtpHeaderSize || wire[0] != 0x80) return std::nullopt;
  ParsedRtp p;
  p.header.marker = (wire[1] & 0x80) != 0;
  p.header.payload_type = wire[1] & 0x7f;
  p.header.sequence = static_cast<std::uint16_t>((wire[2] << 8) | wire[3]);
  p.header.timestamp = get32(wire, 4);
  p.header.ssrc = get32(wire, 8);
  p.payload = wire.subspan(kRtpHeaderSize);
  return p;
}

H264Packetizer::H264Packetizer(std::uint16_t first_sequence, std::size_t mtu)
    : max_payload_(std::max<std::size_t>(mtu, kRtpHeaderSize + 3) - kRtpHeaderSize),
      next_sequence_(first_sequence) {}

std::expected<PacketList, std::string> H264Packetizer::packetize(
    std::span<const std::uint8_t> annexb, std::uint32_t rtp_timestamp) {
  const auto nals = split_annexb(annexb);
  if (nals.empty()) return std::unexpected(std::string("the access unit holds no NAL unit"));

  // All payloads of the picture live in one buffer that every viewer's copy shares.
  auto buffer = std::make_shared<Bytes>();
  buffer->reserve(annexb.size() + annexb.size() / max_payload_ * 2 + 16);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  auto close_payload = [&](std::size_t start) {
    spans.emplace_back(static_cast<std::uint32_t>(start),
                       static_cast<std::uint32_t>(buffer->size() - start));
  };

  for (std::size_t i = 0; i < nals.size(); ++i) {
    const auto nal = nals[i];
    // SPS followed by PPS travel together in one aggregation packet when they fit.
    if (nal_type(nal) == 7 && i + 1 < nals.size() && nal_type(nals[i + 1]) == 8 &&
        nal.size() <= 0xffff && nals[i + 1].size() <= 0xffff &&
        1 + 2 + nal.size() + 2 + nals[i + 1].size() <= max_payload_) {
      const auto pps = nals[i + 1];
      const std::size_t start = buffer->size();
      const std::uint8_t f = (nal[0] | pps[0]) & 0x80;
      const std::uint8_t nri = std::max<std::uint8_t>(nal[0] & 0x60, pps[0] & 0x60);
      buffer->push_back(static_cast<std::uint8_t>(f | nri | kStapA));
      for (auto unit : {nal, pps}) {
        put16(*buffer, static_cast<std::uint16_t>(unit.size()));
        buffer->insert(buffer->end(), unit.begin(), unit.end());
      }
      close_payload(start);
      ++i;
      continue;
    }
    if (nal.size() <= max_payload_) {
      const std::size_t start = buffer->size();
      buffer->insert(buffer->end(), nal.begin(), nal.end());
      close_payload(start);
      continue;
    }
    // FU-A: the NAL header is carried in the two fragment bytes, the rest in pieces.
    const std::uint8_t indicator = static_cast<std::uint8_t>((nal[0] & 0xe0) | kFuA);
    const std::uint8_t type = nal_type(nal);
    const std::size_t piece = max_payload_ - 2;
    for (std::size_t at = 1; at < nal.size(); at += piece) {
      const std::size_t n = std::min(piece, nal.size() - at);
      std::uint8_t fu = type;
      if (at == 1) fu |= 0x80;
      if (at + n == nal.size()) fu |= 0x40;
      const std::size_t start = buffer->size();
      buffer->push_back(indicator);
      buffer->push_back(fu);
      buffer->insert(buffer->end(), nal.begin() + static_cast<std::ptrdiff_t>(at),
                     nal.begin() + static_cast<std::ptrdiff_t>(at + n));
      close_payload(start);
    }
  }

  std::shared_ptr<const Bytes> shared = std::move(buffer);
  PacketList packets;
  packets.reserve(spans.size());
  for (const auto& [offset, size] : spans) {
    RtpPacket p;
    p.header.payload_type = kPlaceholderPayloadType;
    p.header.sequence = next_sequence_++;
    p.header.timestamp = rtp_timestamp;
    p.buffer = shared;
    p.offset = offset;
    p.size = size;
    packets.push_back(std::move(p));
  }
  packets.back().header.marker = true;
  return packets;
}

PacketList rewrite_for_viewer(const PacketList& packets, std::uint32_t timestamp,
                              std::uint32_t ssrc, std::uint8_t payload_type,
                              std::uint8_t playout_delay_id) {
  PacketList copy = packets;
  for (auto& p : copy) {
    p.header.timestamp = timestamp;
    p.header.ssrc = ssrc;
    p.header.payload_type = payload_type;
    p.header.playout_delay_id = playout_delay_id;
  }
  return copy;
}

std::uint32_t VideoRtpClock::timestamp_for(std::uint64_t timestamp_micros) {
  if (!first_) {
    first_ = timestamp_micros;
    return 0;
  }
  const std::uint64_t elapsed = timestamp_micros > *first_ ? timestamp_micros - *first_ : 0;
  const unsigned __int128 ticks =
      static_cast<unsigned __int128>(elapsed) * kVideoClockRate / 1'000'000u;
  return static_cast<std::uint32_t>(ticks);
}

}  // namespace mw::link
