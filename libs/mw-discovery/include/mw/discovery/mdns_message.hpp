// Multicast DNS messages (RFC 1035 wire format as used by RFC 6762): the records the responder
// and browser exchange, their encoding and a strict decoder for what arrives from the network.
//
// Names are kept as label lists; as text they use the DNS presentation form in which a '.' or
// '\' inside a label is preceded by a backslash. Comparison of names ignores ASCII case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mw::discovery::mdns {

// Largest message we send or accept (RFC 6762 section 17).
inline constexpr std::size_t kMaxMessageSize = 9000;

namespace rr_type {
inline constexpr std::uint16_t A = 1;
inline constexpr std::uint16_t PTR = 12;
inline constexpr std::uint16_t TXT = 16;
inline constexpr std::uint16_t AAAA = 28;
inline constexpr std::uint16_t SRV = 33;
inline constexpr std::uint16_t ANY = 255;
}  // namespace rr_type

inline constexpr std::uint16_t kClassIn = 1;

struct DnsName {
  std::vector<std::string> labels;  // raw label bytes, without the root label

  // Presentation form with a trailing dot ("a\.b._x._tcp.local."); "." for the root.
  std::string text() const;
  // Parses the presentation form; a missing trailing dot is accepted. Fails on empty labels,
  // labels over 63 bytes and names over 255 bytes on the wire.
  static std::expected<DnsName, std::string> parse(std::string_view text);

  // Same labels, ASCII case ignored.
  bool equals(const DnsName& other) const;
  // Lower-cased presentation form, usable as a map key.
  std::string key() const;

  friend bool operator==(const DnsName&, const DnsName&) = default;
};

struct Srv {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  DnsName target;
  friend bool operator==(const Srv&, const Srv&) = default;
};

struct Txt {
  std::vector<std::string> entries;  // each at most 255 bytes
  friend bool operator==(const Txt&, const Txt&) = default;
};

// Record data of a type we do not interpret, kept as bytes.
struct RawData {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RawData&, const RawData&) = default;
};

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;
using RecordData = std::variant<Ipv4Bytes, Ipv6Bytes, DnsName, Srv, Txt, RawData>;

struct ResourceRecord {
  DnsName name;
  std::uint16_t type = 0;
  std::uint16_t rr_class = kClassIn;  // without the cache-flush bit
  bool cache_flush = false;
  std::uint32_t ttl = 0;
  RecordData data;

  // Same name (case ignored), type, class and data: the identity of a record in a cache.
  bool same_record(const ResourceRecord& other) const;
  // Identity as a map key (lower-cased name, type, class and encoded data).
  std::string key() const;

  friend bool operator==(const ResourceRecord&, const ResourceRecord&) = default;
};

struct Question {
  DnsName name;
  std::uint16_t type = 0;
  std::uint16_t q_class = kClassIn;  // without the unicast-response bit
  bool unicast_response = false;
  friend bool operator==(const Question&, const Question&) = default;
};

struct DnsMessage {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;  // 0x8400 for an authoritative response, 0 for a query
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;

  bool is_response() const { return (flags & 0x8000) != 0; }
  friend bool operator==(const DnsMessage&, const DnsMessage&) = default;
};

inline constexpr std::uint16_t kResponseFlags = 0x8400;

// Wire form, with names compressed. Fails when the result would exceed kMaxMessageSize or a
// record cannot be represented (a TXT entry over 255 bytes, a label over 63 bytes).
std::expected<std::vector<std::uint8_t>, std::string> encode_message(const DnsMessage& message);

// Reads a message from the network. Strict: every count, label, pointer and record length must
// fit exactly; compression pointers must point backwards; A, AAAA, PTR, SRV and TXT data must
// have their exact form. Anything else is an error, never a partial message.
std::expected<DnsMessage, std::string> decode_message(std::span<const std::uint8_t> bytes);

}  // namespace mw::discovery::mdns
