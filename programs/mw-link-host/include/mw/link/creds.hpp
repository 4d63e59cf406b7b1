// The remembered browsers: credentials.json in the state directory. The room owns the one store
// and calls everything here under its lock; every change is written through at once.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/base/json.hpp"
#include "mw/link/console.hpp"
#include "mw/link/p256.hpp"

namespace mw::link {

using ViewerId = std::uint64_t;

struct Credential {
  std::uint32_t n = 0;
  std::string label;
  std::string public_key;  // base64 of the browser's 91-byte SubjectPublicKeyInfo
  std::string host;        // id of the identity that enrolled it
  std::uint64_t added = 0;      // Unix seconds
  std::uint64_t last_seen = 0;  // Unix seconds
  bool can_control = false;
  friend bool operator==(const Credential&, const Credential&) = default;
};

// The file's shape, as read.
struct StoreFile {
  std::optional<std::uint32_t> version;
  std::optional<std::string> host;
  std::uint32_t next = 0;
  std::vector<Credential> creds;
  std::vector<std::string> revoked;
};

// Whole Unix seconds from the system clock; 0 for a clock before 1970.
std::uint64_t system_unix_seconds();

struct CredentialStore {
  std::filesystem::path path;
  std::string host_id;  // the current identity's
  std::vector<Credential> creds;  // enrolment order
  std::vector<std::string> revoked;  // oldest first, at most 32
  std::uint32_t next = 0;
  // False when the file exists but could not be read: it is then never overwritten.
  bool writable = true;
  std::function<std::uint64_t()> clock = system_unix_seconds;
};

inline constexpr std::size_t kMaxRevoked = 32;

// Never fails: a missing file is an empty store; an unparsable one is moved aside to
// "<name>.json.corrupt" and the store starts empty.
CredentialStore load_credential_store(const std::filesystem::path& path, std::string host_id,
                                      Console& console);
std::expected<void, std::string> save_credential_store(const CredentialStore& store);

// The credential for this browser key: the existing one of this identity (last_seen
// refreshed) or a new one with the next number. None for the 64-zero "no point".
std::optional<Credential> enroll_credential(CredentialStore& store, const PublicPoint& point,
                                            bool can_control);
// Lookups that serve a browser see only credentials of the current identity.
std::optional<Credential> find_credential(const CredentialStore& store, std::string_view id);
std::optional<bool> credential_can_control(const CredentialStore& store, std::string_view id);
// The previous flag, or none when there is no such credential of this identity.
std::optional<bool> set_can_control(CredentialStore& store, std::string_view id, bool flag);
void touch_last_seen(CredentialStore& store, std::uint32_t n);
// Removes credential n of any identity and remembers its id as revoked.
std::optional<Credential> revoke_credential(CredentialStore& store, std::uint32_t n);
bool is_revoked(const CredentialStore& store, std::string_view id);
std::size_t count_host_credentials(const CredentialStore& store);

struct ListedCredential {
  Credential credential;
  bool this_identity = false;
};
std::vector<ListedCredential> iter_credentials(const CredentialStore& store);

std::string credential_id(const Credential& credential);  // "cred-" + n
// "cred-" then a decimal number that fits in 32 bits (leading zeros and one "+" allowed).
std::optional<std::uint32_t> parse_credential_number(std::string_view id);
std::vector<ViewerId> viewers_with_credential(const std::map<ViewerId, std::string>& viewers,
                                              std::string_view id);

// "这台浏览器 · " and the first two bytes of SHA-256 over the key, in hexadecimal.
std::string default_label(const Spki& spki);

std::string format_store_summary(std::string_view host_id, std::size_t remembered,
                                 std::size_t revoked);
std::string format_credential_line(std::uint32_t n, std::string_view label, bool here,
                                   bool belongs, bool can_control);
std::string format_revoke_line(std::uint32_t n, bool viewer_disconnected);
// The "creds" command's lines: summary, one line per credential, or the empty-store line.
std::vector<std::string> format_creds_listing(const CredentialStore& store,
                                              const std::map<ViewerId, std::string>& viewers);

}  // namespace mw::link

template <>
struct mw::json::Describe<mw::link::Credential> {
  static constexpr std::string_view name = "Credential";
  static auto fields() {
    using C = mw::link::Credential;
    return std::tuple{mw::json::field("n", &C::n),
                      mw::json::field("label", &C::label, std::string()),
                      mw::json::field("public_key", &C::public_key),
                      mw::json::field("host", &C::host, std::string()),
                      mw::json::field("added", &C::added, std::uint64_t{0}),
                      mw::json::field("last_seen", &C::last_seen, std::uint64_t{0}),
                      mw::json::field("can_control", &C::can_control, false)};
  }
};

template <>
struct mw::json::Describe<mw::link::StoreFile> {
  static constexpr std::string_view name = "StoreFile";
  static auto fields() {
    using S = mw::link::StoreFile;
    return std::tuple{mw::json::field("version", &S::version),
                      mw::json::field("host", &S::host),
                      mw::json::field("next", &S::next, std::uint32_t{0}),
                      mw::json::field("creds", &S::creds, std::vector<mw::link::Credential>{}),
                      mw::json::field("revoked", &S::revoked, std::vector<std::string>{})};
  }
};
