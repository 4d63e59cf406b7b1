// The records of the opening exchange, always in clear: the PC's ClientHello and ClientProof,
// the SessionReply (from the phone when the PC dials, from the knock listener when the phone
// knocks) and the PhoneHello that opens a knocked session.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/base/json.hpp"

namespace mw::protocol {

// `platform` of every hello this PC sends.
inline constexpr std::string_view kHelloPlatform = "windows";
// `transport` when a side offers, or agrees to, sealing.
inline constexpr std::string_view kTransportSealed = "aead-v1";

// Kind 10, PC to phone.
struct ClientHello {
  std::string name;                 // this PC's display name
  std::string id;                   // this PC's identifier
  std::optional<std::string> token;  // the pairing token held for the phone, if any
  std::optional<std::string> nonce;  // the hello nonce; always sent
  std::string app_version;
  std::optional<std::string> platform;
  std::optional<std::vector<std::string>> capabilities;
  std::optional<std::string> transport;  // kTransportSealed when sealing is offered
  bool operator==(const ClientHello&) const = default;
};

// The capabilities of this PC's hello, in the order the phone expects: the fixed five, then
// the native-input three when input control is offered, then "extendedDisplay".
std::vector<std::string> client_hello_capabilities(bool input_control, bool extended_display);

enum class SessionResult : std::uint8_t { Accepted, Pending, Busy, Denied, Off };

// Kind 11, both ways.
struct SessionReply {
  SessionResult result{};
  std::optional<std::string> owner_name;  // whom the replier is busy with
  std::optional<std::string> token;       // a new pairing token for the other side
  std::optional<std::string> nonce;       // the reply nonce
  std::optional<std::string> mac;         // the replier's proof (server label)
  std::optional<std::vector<std::string>> capabilities;
  std::optional<std::string> transport;
  std::optional<bool> takeover;
  bool operator==(const SessionReply&) const = default;
};

// Kind 38, PC to phone: the PC's proof (client label).
struct ClientProof {
  std::string mac;
  bool operator==(const ClientProof&) const = default;
};

// Kind 39, phone to PC: the first frame on the knock port.
struct PhoneHello {
  std::string phone_id;
  std::string phone_name;
  std::string target_pc_id;  // the pc_id of the PC the phone means to reach
  std::string app_version;
  std::optional<std::string> nonce;
  std::optional<std::vector<std::string>> capabilities;
  std::optional<bool> takeover;  // take over from another connected phone
  bool operator==(const PhoneHello&) const = default;
};

mw::Bytes encode_client_hello(const ClientHello& hello);
mw::Bytes encode_session_reply(const SessionReply& reply);
mw::Bytes encode_client_proof(std::string_view mac);

std::expected<SessionReply, mw::json::Error> decode_session_reply(
    std::span<const std::uint8_t> payload);
std::expected<PhoneHello, mw::json::Error> decode_phone_hello(
    std::span<const std::uint8_t> payload);

}  // namespace mw::protocol

template <>
struct mw::json::EnumTexts<mw::protocol::SessionResult> {
  using E = mw::protocol::SessionResult;
  static constexpr std::array<std::pair<E, std::string_view>, 5> items{{
      {E::Accepted, "accepted"},
      {E::Pending, "pending"},
      {E::Busy, "busy"},
      {E::Denied, "denied"},
      {E::Off, "off"},
  }};
};

template <>
struct mw::json::Describe<mw::protocol::ClientHello> {
  using T = mw::protocol::ClientHello;
  static constexpr std::string_view name = "ClientHello";
  static auto fields() {
    return std::tuple{field("name", &T::name),
                      field("id", &T::id),
                      field("token", &T::token),
                      field("nonce", &T::nonce),
                      field("appVersion", &T::app_version),
                      field("platform", &T::platform),
                      field("capabilities", &T::capabilities),
                      field("transport", &T::transport)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::SessionReply> {
  using T = mw::protocol::SessionReply;
  static constexpr std::string_view name = "SessionReply";
  static auto fields() {
    return std::tuple{field("result", &T::result),
                      field("ownerName", &T::owner_name),
                      field("token", &T::token),
                      field("nonce", &T::nonce),
                      field("mac", &T::mac),
                      field("capabilities", &T::capabilities),
                      field("transport", &T::transport),
                      field("takeover", &T::takeover)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::ClientProof> {
  using T = mw::protocol::ClientProof;
  static constexpr std::string_view name = "ClientProof";
  static auto fields() { return std::tuple{field("mac", &T::mac)}; }
};

template <>
struct mw::json::Describe<mw::protocol::PhoneHello> {
  using T = mw::protocol::PhoneHello;
  static constexpr std::string_view name = "PhoneHello";
  static auto fields() {
    return std::tuple{field("phoneId", &T::phone_id),
                      field("phoneName", &T::phone_name),
                      field("targetPcId", &T::target_pc_id),
                      field("appVersion", &T::app_version),
                      field("nonce", &T::nonce),
                      field("capabilities", &T::capabilities),
                      field("takeover", &T::takeover)};
  }
};
