#include "mw/link/creds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "mw/base/base64.hpp"
#include "mw/base/files.hpp"
#include "mw/link/identity.hpp"
#include "mw/link/sha256.hpp"

namespace mw::link {
namespace {

using mw::json::Value;

Value credential_value(const Credential& c) {
  return Value(Value::Object{{"n", Value(std::uint64_t{c.n})},
                             {"label", Value(c.label)},
                             {"public_key", Value(c.public_key)},
                             {"host", Value(c.host)},
                             {"added", Value(c.added)},
                             {"last_seen", Value(c.last_seen)},
                             {"can_control", Value(c.can_control)}});
}

// Saves are best effort everywhere in this file: the change stays in memory and the next
// successful save writes everything.
void save_quietly(const CredentialStore& store) { (void)save_credential_store(store); }

Credential* find_mutable(CredentialStore& store, std::string_view id) {
  const auto n = parse_credential_number(id);
  if (!n) return nullptr;
  for (auto& c : store.creds) {
    if (c.n == *n && c.host == store.host_id) return &c;
  }
  return nullptr;
}

}  // namespace

std::uint64_t system_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : std::uint64_t(secs);
}

CredentialStore load_credential_store(const std::filesystem::path& path, std::string host_id,
                                      Console& console) {
  CredentialStore store;
  store.path = path;
  store.host_id = std::move(host_id);

  auto text = mw::read_file(path);
  if (!text) {
    if (text.error() != std::errc::no_such_file_or_directory) {
      // Writing a fresh list over a file we could not read would lose every browser in it.
      store.writable = false;
      console.err(fmt::format("[cred] {} could not be read ({}); remembered browsers are "
                              "unavailable this run and the file is left as it is",
                              path.string(), text.error().message()));
    }
    return store;
  }

  auto file = mw::json::from_string<StoreFile>(*text);
  if (!file) {
    std::filesystem::path aside = path;
    aside.replace_extension("json.corrupt");
    std::error_code ignored;
    std::filesystem::rename(path, aside, ignored);
    console.err(fmt::format("[cred] {} did not parse ({}); kept as {} and starting a fresh list",
                            path.string(), file.error().text(), aside.string()));
    return store;
  }

  store.creds = std::move(file->creds);
  store.revoked = std::move(file->revoked);
  store.next = file->next;
  for (const auto& c : store.creds) store.next = std::max(store.next, c.n);

  const auto foreign = std::count_if(store.creds.begin(), store.creds.end(),
                                     [&](const Credential& c) { return c.host != store.host_id; });
  if (foreign > 0) {
    console.out(fmt::format("[cred] {} remembered browser(s) belong to another host identity; "
                            "they will be refused until approved again",
                            foreign));
  }
  return store;
}

std::expected<void, std::string> save_credential_store(const CredentialStore& store) {
  if (!store.writable) return std::unexpected(std::string("the store file is not ours to replace"));
  Value::Array creds;
  for (const auto& c : store.creds) creds.push_back(credential_value(c));
  Value::Array revoked;
  for (const auto& id : store.revoked) revoked.emplace_back(id);
  const Value file(Value::Object{{"version", Value(1)},
                                 {"host", Value(store.host_id)},
                                 {"next", Value(std::uint64_t{store.next})},
                                 {"creds", Value(std::move(creds))},
                                 {"revoked", Value(std::move(revoked))}});
  return write_json_file(store.path, file);
}

std::string default_label(const Spki& spki) {
  const Digest digest = sha256(spki);
  return "这台浏览器 · " + to_hex(std::span(digest).first(2));
}

std::optional<Credential> enroll_credential(CredentialStore& store, const PublicPoint& point,
                                            bool can_control) {
  if (point == PublicPoint{}) return std::nullopt;
  const Spki spki = encode_spki(point);
  const std::string key = mw::base64_encode(spki);
  const std::uint64_t now = store.clock();

  for (auto& c : store.creds) {
    if (c.host == store.host_id && c.public_key == key) {
      c.last_seen = now;
      save_quietly(store);
      return c;
    }
  }
  if (store.next == UINT32_MAX) return std::nullopt;  // numbers are never reused
  ++store.next;
  Credential c{store.next, default_label(spki), key, store.host_id, now, now, can_control};
  store.creds.push_back(c);
  save_quietly(store);
  return c;
}

std::optional<Credential> find_credential(const CredentialStore& store, std::string_view id) {
  const auto n = parse_credential_number(id);
  if (!n) return std::nullopt;
  for (const auto& c : store.creds) {
    if (c.n == *n && c.host == store.host_id) return c;
  }
  return std::nullopt;
}

std::optional<bool> credential_can_control(const CredentialStore& store, std::string_view id) {
  auto c = find_credential(store, id);
  if (!c) return std::nullopt;
  return c->can_control;
}

std::optional<bool> set_can_control(CredentialStore& store, std::string_view id, bool flag) {
  Credential* c = find_mutable(store, id);
  if (!c) return std::nullopt;
  const bool previous = c->can_control;
  if (previous != flag) {
    c->can_control = flag;
    save_quietly(store);
  }
  return previous;
}

void touch_last_seen(CredentialStore& store, std::uint32_t n) {
  auto it = std::find_if(store.creds.begin(), store.creds.end(),
                         [&](const Credential& c) { return c.n == n; });
  if (it != store.creds.end()) it->last_seen = store.clock();
  save_quietly(store);
}

std::optional<Credential> revoke_credential(CredentialStore& store, std::uint32_t n) {
  auto it = std::find_if(store.creds.begin(), store.creds.end(),
                         [&](const Credential& c) { return c.n == n; });
  if (it == store.creds.end()) return std::nullopt;
  Credential removed = *it;
  store.creds.erase(it);
  store.revoked.push_back(credential_id(removed));
  if (store.revoked.size() > kMaxRevoked) {
    store.revoked.erase(store.revoked.begin(),
                        store.revoked.begin() + std::ptrdiff_t(store.revoked.size() - kMaxRevoked));
  }
  save_quietly(store);
  return removed;
}

bool is_revoked(const CredentialStore& store, std::string_view id) {
  return std::find(store.revoked.begin(), store.revoked.end(), id) != store.revoked.end();
}

std::size_t count_host_credentials(const CredentialStore& store) {
  return std::size_t(std::count_if(store.creds.begin(), store.creds.end(),
                                   [&](const Credential& c) { return c.host == store.host_id; }));
}

std::vector<ListedCredential> iter_credentials(const CredentialStore& store) {
  std::vector<ListedCredential> out;
  for (const auto& c : store.creds) out.push_back({c, c.host == store.host_id});
  return out;
}

std::string credential_id(const Credential& credential) {
  return fmt::format("cred-{}", credential.n);
}

std::optional<std::uint32_t> parse_credential_number(std::string_view id) {
  constexpr std::string_view prefix = "cred-";
  if (!id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = id.substr(prefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : rest) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(ch - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return std::uint32_t(value);
}

std::vector<ViewerId> viewers_with_credential(const std::map<ViewerId, std::string>& viewers,
                                              std::string_view id) {
  std::vector<ViewerId> out;
  for (const auto& [viewer, cred] : viewers) {
    if (cred == id) out.push_back(viewer);  // the map is ordered, so these ascend
  }
  return out;
}

std::string format_store_summary(std::string_view host_id, std::size_t remembered,
                                 std::size_t revoked) {
  return fmt::format("[cred] identity={} remembered={} revoked={}", host_id, remembered, revoked);
}

std::string format_credential_line(std::uint32_t n, std::string_view label, bool here,
                                   bool belongs, bool can_control) {
  const std::string_view place = !belongs ? "other identity" : here ? "here" : "away";
  return fmt::format("[cred] {} \"{}\" {} {}", n, label, place, can_control ? "allow" : "deny");
}

std::string format_revoke_line(std::uint32_t n, bool viewer_disconnected) {
  return fmt::format("[ctl] credential {} revoked{}", n,
                     viewer_disconnected ? ", and its viewer was disconnected" : "");
}

std::vector<std::string> format_creds_listing(const CredentialStore& store,
                                              const std::map<ViewerId, std::string>& viewers) {
  std::vector<std::string> lines;
  lines.push_back(format_store_summary(store.host_id, count_host_credentials(store),
                                       store.revoked.size()));
  std::set<std::string_view> present;
  for (const auto& [viewer, id] : viewers) present.insert(id);
  for (const auto& [c, belongs] : iter_credentials(store)) {
    const bool here = belongs && present.contains(credential_id(c));
    lines.push_back(format_credential_line(c.n, c.label, here, belongs, c.can_control));
  }
  if (store.creds.empty()) lines.emplace_back("[cred] no browsers are remembered yet");
  return lines;
}

}  // namespace mw::link
