// RTP packets for the viewers' video and sound, and the H.264 payloader (packetization mode 1:
// single NAL units, STAP-A for SPS with PPS, FU-A fragments). A picture is packetised once;
// each viewer gets a copy whose headers are rewritten and whose payload bytes are shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mw/base/bytes.hpp"

namespace mw::link {

inline constexpr std::size_t kRtpHeaderSize = 12;
inline constexpr std::size_t kVideoMtu = 1200;
inline constexpr std::size_t kMaxVideoPayload = kVideoMtu - kRtpHeaderSize;  // 1188
inline constexpr std::uint32_t kVideoClockRate = 90000;
inline constexpr std::uint8_t kPlaceholderPayloadType = 102;

// The header extension by which a sender asks the receiver to render each picture as soon as
// it is decoded: a minimum and maximum playout delay, both 0, instead of the receiver's own
// smoothing delay. A viewer's page watches a live desktop, where every picture late is worse
// than an uneven one.
inline constexpr std::string_view kPlayoutDelayUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
// Bytes the extension adds to a packet: the one-byte form's 4-byte header and one element of
// 1 + 3 bytes.
inline constexpr std::size_t kPlayoutDelayExtensionSize = 8;

// Version 2, no padding, no contributing sources; a header extension only for the zero playout
// delay, in the one-byte form, when the viewer's answer gave it an id.
struct RtpHeader {
  bool marker = false;
  std::uint8_t payload_type = 0;  // 7 bits
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::uint8_t playout_delay_id = 0;  // 1 to 14; 0 for none
  friend bool operator==(const RtpHeader&, const RtpHeader&) = default;
};

// One packet: its own header and a view into a payload buffer shared by reference count.
struct RtpPacket {
  RtpHeader header;
  std::shared_ptr<const Bytes> buffer;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;

  std::span<const std::uint8_t> payload() const {
    return buffer ? std::span<const std::uint8_t>(buffer->data() + offset, size)
                  : std::span<const std::uint8_t>();
  }
  // The packet as sent: the 12-byte header, the header extension if any, then the payload.
  void append_wire(Bytes& out) const;
  Bytes wire() const;
};

using PacketList = std::vector<RtpPacket>;

// The parsed fields of a wire packet; nothing when it is not a plain version-2 packet of at
// least 12 bytes (no padding, extension or contributing sources).
struct ParsedRtp {
  RtpHeader header;
  std::span<const std::uint8_t> payload;
};
std::optional<ParsedRtp> parse_rtp(std::span<const std::uint8_t> wire);

class H264Packetizer {
 public:
  // `first_sequence` is the number of the first packet; the room starts from a random value.
  explicit H264Packetizer(std::uint16_t first_sequence, std::size_t mtu = kVideoMtu);

  // The packets of one Annex-B access unit, in sending order, with the placeholder payload type
  // and SSRC 0, the given timestamp and the marker on the last packet. Sequence numbers run on
  // across calls. Fails (and numbers nothing) when the access unit holds no NAL unit.
  std::expected<PacketList, std::string> packetize(std::span<const std::uint8_t> annexb,
                                                    std::uint32_t rtp_timestamp);

  std::uint16_t next_sequence() const { return next_sequence_; }

 private:
  std::size_t max_payload_;
  std::uint16_t next_sequence_;
};

// A viewer's copy: every header with this timestamp, SSRC, payload type and playout-delay
// extension id (0: none); payloads shared.
PacketList rewrite_for_viewer(const PacketList& packets, std::uint32_t timestamp,
                              std::uint32_t ssrc, std::uint8_t payload_type,
                              std::uint8_t playout_delay_id = 0);

// The 90 kHz RTP timestamp of a picture: the time since the first picture's capture time (0
// when earlier), in 90 kHz ticks computed without overflow, kept as its low 32 bits. The first
// call stores the first capture time.
class VideoRtpClock {
 public:
  std::uint32_t timestamp_for(std::uint64_t timestamp_micros);

 private:
  std::optional<std::uint64_t> first_;
};

}  // namespace mw::link
