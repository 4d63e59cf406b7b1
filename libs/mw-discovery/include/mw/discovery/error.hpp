// The error of the discovery library: either a failure reported by the multicast DNS
// responder and browser (with that component's own message) or a plain text.
#pragma once

#include <string>
#include <utility>

namespace mw::discovery {

struct DiscoveryError {
  enum class Kind { Mdns, Other };

  Kind kind = Kind::Other;
  std::string message;

  static DiscoveryError mdns(std::string message) { return {Kind::Mdns, std::move(message)}; }
  static DiscoveryError other(std::string message) { return {Kind::Other, std::move(message)}; }

  // What a user sees: "mDNS error: <message>" for the responder's errors, the text as it
  // stands otherwise.
  std::string text() const { return kind == Kind::Mdns ? "mDNS error: " + message : message; }

  friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;
};

}  // namespace mw::discovery
