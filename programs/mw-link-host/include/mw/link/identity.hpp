// The host identity: one long-lived P-256 key pair per installation, kept in identity.json in
// the state directory. Remembered browsers pin its public key and id.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mw/base/json.hpp"
#include "mw/link/console.hpp"
#include "mw/link/host_error.hpp"
#include "mw/link/p256.hpp"

namespace mw::link {

struct HostIdentity {
  std::string host_id;  // 16 lower-case hexadecimal digits
  U256 secret;          // 1 <= d < n; never logged
};

// The first 8 bytes of SHA-256 over the point's SubjectPublicKeyInfo, as hexadecimal.
std::string derive_host_id(const PublicPoint& point);

// Loads <state_dir>/identity.json, or makes and saves a new identity when the file is missing
// or unusable. A file that exists but cannot be read is an error rather than a reason to make
// a new identity, so a passing read failure never throws away the remembered browsers.
std::expected<HostIdentity, HostError> load_or_create_identity(
    const std::filesystem::path& state_dir, Console& console);

// d·G of the identity as a 91-byte SubjectPublicKeyInfo.
Spki host_spki(const HostIdentity& identity);
// The identity's signature over the text's UTF-8 bytes.
std::optional<Signature> sign_with_identity(const HostIdentity& identity, std::string_view text);

// Two-space indented JSON with object keys in ascending byte order and no final line break.
std::string pretty_sorted_json(const mw::json::Value& value);

// Writes pretty_sorted_json(value) to `path`, creating missing folders. The file is replaced
// atomically and created owner-only: both files written this way hold secrets or trust.
std::expected<void, std::string> write_json_file(const std::filesystem::path& path,
                                                 const mw::json::Value& value);

}  // namespace mw::link
