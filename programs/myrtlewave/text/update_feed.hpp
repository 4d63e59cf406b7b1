// The update feed as text: the manifest the update server hands out, version numbers and the
// rule for the package's and the signature's addresses.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mw::app::update {

struct Manifest {
  std::string version;
  std::string msi;
  std::string sig;
  std::optional<std::string> notes;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};
// The JSON document (an object, or an array of the four values in order); the error is the
// reader's description.
std::expected<Manifest, std::string> parse_manifest(std::string_view bytes);

// The number sequence of a version text (trimmed; pieces of an optional "+" and digits, each
// fitting 64 bits), or none.
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text);
// Whether `offered` is newer than `own`: both have sequences and `offered`'s is greater.
bool is_newer(std::string_view offered, std::string_view own);

// The package and signature address rule: "https://", or plain "http://" to 127.0.0.1 or
// localhost followed by "/" or ":"; the address must also parse, name no user, and for plain
// http its parsed host must be that loopback name.
bool url_allowed(std::string_view url);

}  // namespace mw::app::update
