#include "mw/net/token.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <tuple>

#include <fmt/format.h>
#include <fmt/std.h>

#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/random.hpp"
#include "mw/win/registry.hpp"

template <>
struct mw::json::Describe<mw::net::TokenStoreData> {
  static constexpr std::string_view name = "TokenStoreData";
  static auto fields() {
    using D = mw::net::TokenStoreData;
    using Map = std::map<std::string, std::string>;
    return std::tuple{
        field("pc_id", &D::pc_id, std::string()),
        field("pc_name", &D::pc_name, std::string()),
        field("tokens", &D::tokens, Map()),
        field("last_phone_host", &D::last_phone_host),
        field("last_phone_port", &D::last_phone_port),
        field("phones_by_ip", &D::phones_by_ip, Map()),
        field("tokens_by_phone_id", &D::tokens_by_phone_id, Map()),
        field("phone_initiated", &D::phone_initiated, std::vector<std::string>()),
        field("phone_id_by_name", &D::phone_id_by_name, Map()),
        field("rendezvous_secret", &D::rendezvous_secret)};
  }
};

namespace mw::net {
namespace {

constexpr std::u16string_view kProductKey = u"Software\\Myrtlewave";
constexpr std::string_view kProductKeyText = "Software\\Myrtlewave";
constexpr std::u16string_view kSecretValue = u"RendezvousSecret";
constexpr std::u16string_view kCryptographyKey = u"SOFTWARE\\Microsoft\\Cryptography";
constexpr std::u16string_view kMachineGuidValue = u"MachineGuid";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

template <class Map>
std::optional<std::string> lookup(const Map& map, std::string_view key) {
  const auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

void write_map(json::Writer& w, std::string_view key, const std::map<std::string, std::string>& map) {
  w.key(key);
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
}

// A REG_SZ value as text: the size is asked first, then the value is read into a buffer one
// wide character larger; UTF-16 is converted with replacement, a terminating NUL dropped and
// white space trimmed. Absent when there is no value or it is empty.
std::optional<std::string> read_registry_text(win::HKEY root, std::u16string_view key,
                                              std::u16string_view value) {
  win::DWORD size = 0;
  if (win::reg_get_value(root, key, value, win::rrf_rt_reg_sz, nullptr, nullptr, &size) !=
          static_cast<win::LSTATUS>(win::error_success) ||
      size == 0)
    return std::nullopt;
  std::u16string buffer(size / 2 + 1, u'\0');
  win::DWORD got = static_cast<win::DWORD>(buffer.size() * 2);
  if (win::reg_get_value(root, key, value, win::rrf_rt_reg_sz, nullptr, buffer.data(), &got) !=
      static_cast<win::LSTATUS>(win::error_success))
    return std::nullopt;
  buffer.resize(std::min<std::size_t>(buffer.size(), got / 2));
  if (const auto nul = buffer.find(u'\0'); nul != std::u16string::npos) buffer.resize(nul);
  return std::string(mw::trim_white_space(mw::utf16_to_utf8_lossy(buffer)));
}

// The machine GUID when it has the shape of one (36 bytes of hex digits and hyphens; case and
// hyphen positions are taken as they stand).
std::optional<std::string> machine_guid() {
  auto guid = read_registry_text(win::hkey_local_machine, kCryptographyKey, kMachineGuidValue);
  if (!guid || guid->size() != 36) return std::nullopt;
  const bool shaped = std::all_of(guid->begin(), guid->end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!shaped) return std::nullopt;
  return guid;
}

std::optional<std::string> unicode_env(std::string_view name) {
  auto value = win::get_environment_variable(name);
  if (!value || !mw::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string computer_name() {
  if (auto v = unicode_env("COMPUTERNAME")) return *v;
  if (auto v = unicode_env("HOSTNAME")) return *v;
  return "Windows PC";
}

// Writes the secret to HKCU Software\Myrtlewave as REG_SZ with its terminating NUL.
win::LSTATUS store_secret_in_registry(std::string_view secret) {
  win::HKEY key{};
  const win::LSTATUS created = win::reg_create_key_ex(
      win::hkey_current_user, kProductKey, win::reg_option_non_volatile, win::key_set_value, &key, nullptr);
  if (created != static_cast<win::LSTATUS>(win::error_success)) return created;
  std::u16string wide = mw::utf8_to_utf16_lossy(secret);
  wide.push_back(u'\0');
  std::vector<std::uint8_t> bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  const win::LSTATUS set = win::reg_set_value_ex(key, kSecretValue, win::reg_sz, bytes.data(),
                                                 static_cast<win::DWORD>(bytes.size()));
  win::reg_close_key(key);
  return set;
}

}  // namespace

// ---- file format -------------------------------------------------------------------------------

std::string encode_token_store(const TokenStoreData& d) {
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("pc_id");
  w.string(d.pc_id);
  w.key("pc_name");
  w.string(d.pc_name);
  write_map(w, "tokens", d.tokens);
  w.key("last_phone_host");
  if (d.last_phone_host) w.string(*d.last_phone_host);
  else w.null();
  w.key("last_phone_port");
  if (d.last_phone_port) w.unsigned_integer(*d.last_phone_port);
  else w.null();
  write_map(w, "phones_by_ip", d.phones_by_ip);
  write_map(w, "tokens_by_phone_id", d.tokens_by_phone_id);
  w.key("phone_initiated");
  w.begin_array();
  for (const auto& id : d.phone_initiated) w.string(id);
  w.end_array();
  write_map(w, "phone_id_by_name", d.phone_id_by_name);
  w.key("rendezvous_secret");
  if (d.rendezvous_secret) w.string(*d.rendezvous_secret);
  else w.null();
  w.end_object();
  return std::move(w).text();
}

std::expected<TokenStoreData, json::Error> decode_token_store(std::string_view text) {
  return json::from_string<TokenStoreData>(text);
}

// ---- load and save -----------------------------------------------------------------------------

std::optional<std::filesystem::path> token_store_path() {
  auto folder = win::product_folder("APPDATA");
  if (!folder) return std::nullopt;
  return *folder / "tokens.json";
}

TokenStore load_token_store(const std::optional<std::filesystem::path>& path) {
  TokenStore store;
  store.path = path;
  store.origin = TokenStoreOrigin::InMemory;
  if (path) {
    auto bytes = mw::read_file(*path);
    if (!bytes) {
      if (bytes.error() == std::errc::no_such_file_or_directory) {
        store.origin = TokenStoreOrigin::Created;
      } else {
        fmt::print(stderr, "[pairing] {} could not be read ({}); leaving it untouched\n",
                   path->string(), bytes.error().message());
        store.origin = TokenStoreOrigin::Untouchable;
      }
    } else if (auto decoded = decode_token_store(*bytes)) {
      store.data = std::move(*decoded);
      store.origin = TokenStoreOrigin::Loaded;
    } else {
      fmt::print(stderr, "[pairing] {} could not be decoded ({}); leaving it untouched\n",
                 path->string(), decoded.error().text());
      store.origin = TokenStoreOrigin::Untouchable;
    }
  }

  const std::string loaded_id = store.data.pc_id;
  const std::string loaded_name = store.data.pc_name;
  auto& d = store.data;

  // The machine GUID names the PC while it has no pairings; once phones know the PC by an id,
  // that id is kept.
  const auto guid = machine_guid();
  if (guid && d.tokens.empty()) {
    d.pc_id = *guid;
  } else if (d.pc_id.empty()) {
    // Also the case of a foreign file with pairings but no id: a fresh id rather than the
    // GUID, since the phones paired under neither.
    d.pc_id = new_uuid_v4();
  }
  if (d.pc_name.empty()) d.pc_name = computer_name();

  const bool identity_changed = d.pc_id != loaded_id || d.pc_name != loaded_name;
  if (store.origin != TokenStoreOrigin::Untouchable &&
      (store.origin == TokenStoreOrigin::Created || identity_changed))
    save_token_store(store);
  return store;
}

void save_token_store(const TokenStore& store) {
  if (!store.path) return;
  const auto& path = *store.path;
  // A failure here shows up as the write's error below.
  (void)mw::create_directories(path.parent_path(), 0700);
  const std::string text = encode_token_store(store.data);
  // Owner-only from the first byte, and replaced atomically so a crash or a concurrent reader
  // never sees half a store.
  if (auto written = mw::write_file_atomic(path, text, {.owner_only = true}); !written) {
    fmt::print(stderr, "token store: could not save {} \u2014 {}\n", path.string(),
               written.error().message());
    fmt::print(stderr, "token store:     the phone will ask to approve this PC again next launch\n");
  }
}

void TokenStore::save() const { save_token_store(*this); }

std::string load_rendezvous_secret(TokenStore& store) {
  auto& d = store.data;
  std::string result;
  if (auto in_registry = read_registry_text(win::hkey_current_user, kProductKey, kSecretValue);
      in_registry && !in_registry->empty()) {
    // The registry survives a tokens.json rewritten by an older copy, so it wins.
    result = std::move(*in_registry);
  } else {
    result = d.rendezvous_secret && !d.rendezvous_secret->empty() ? *d.rendezvous_secret
                                                                  : new_uuid_v4();
    if (const auto status = store_secret_in_registry(result);
        status != static_cast<win::LSTATUS>(win::error_success)) {
      fmt::print(stderr, "token store: could not persist the rendezvous secret to HKCU\\{} \u2014 WIN32_ERROR({})\n",
                 kProductKeyText, status);
      fmt::print(stderr,
                 "token store:     reinstalling may make remote access answer 409 until the service "
                 "entry expires\n");
    }
  }
  if (d.rendezvous_secret != result) {
    d.rendezvous_secret = result;
    store.save();
  }
  return result;
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (!win::bcrypt_gen_random(b)) {
    // Never fall back to the clock or the process id: this text becomes the PC id and the
    // rendezvous secret.
    std::fputs("fatal: the system random generator failed\n", stderr);
    std::abort();
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                     "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                     b[12], b[13], b[14], b[15]);
}

// ---- lookups -----------------------------------------------------------------------------------

std::optional<std::string> TokenStore::token_for_name(std::string_view name) const {
  return lookup(data.tokens, name);
}

std::optional<std::string> TokenStore::token_for_phone(std::string_view phone_id,
                                                       std::string_view phone_name) {
  if (auto by_id = lookup(data.tokens_by_phone_id, phone_id)) return by_id;
  auto by_name = lookup(data.tokens, phone_name);
  if (by_name) {
    data.tokens_by_phone_id[std::string(phone_id)] = *by_name;
    save();
  }
  return by_name;
}

bool TokenStore::is_paired(std::string_view phone_id, std::string_view phone_name) const {
  return data.tokens_by_phone_id.contains(std::string(phone_id)) ||
         data.tokens.contains(std::string(phone_name));
}

std::optional<std::string> TokenStore::phone_for_address(std::string_view address) const {
  return lookup(data.phones_by_ip, address);
}

std::optional<std::string> TokenStore::phone_id_for_name(std::string_view name) const {
  return lookup(data.phone_id_by_name, name);
}

bool TokenStore::is_phone_initiated(std::string_view name) const {
  auto id = lookup(data.phone_id_by_name, name);
  if (!id) {
    // "Phone (2)": the same phone seen again under a numbered label.
    const auto open = name.rfind(" (");
    if (open != std::string_view::npos && name.ends_with(')')) {
      const auto digits = name.substr(open + 2, name.size() - open - 3);
      if (!digits.empty() &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        id = lookup(data.phone_id_by_name, name.substr(0, open));
    }
  }
  return id && std::find(data.phone_initiated.begin(), data.phone_initiated.end(), *id) !=
                   data.phone_initiated.end();
}

std::vector<std::string> TokenStore::token_phone_names() const {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(data.tokens.size());
  for (const auto& [name, token] : data.tokens) keyed.emplace_back(mw::to_lower(name), name);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(keyed.size());
  for (auto& [lower, name] : keyed) names.push_back(std::move(name));
  return names;
}

// ---- updates -----------------------------------------------------------------------------------

void TokenStore::set_token_for_name(std::string_view name, std::string_view token) {
  data.tokens[std::string(name)] = std::string(token);
  save();
}

void TokenStore::set_token_for_phone_id(std::string_view phone_id, std::string_view token) {
  data.tokens_by_phone_id[std::string(phone_id)] = std::string(token);
  save();
}

void TokenStore::set_phone_id_for_name(std::string_view name, std::string_view phone_id) {
  auto [it, inserted] = data.phone_id_by_name.try_emplace(std::string(name), phone_id);
  if (!inserted) {
    if (it->second == phone_id) return;
    it->second = std::string(phone_id);
  }
  save();
}

void TokenStore::set_phone_for_address(std::string_view address, std::string_view phone_name) {
  data.phones_by_ip[std::string(address)] = std::string(phone_name);
  save();
}

void TokenStore::mark_phone_initiated(std::string_view phone_id) {
  if (std::find(data.phone_initiated.begin(), data.phone_initiated.end(), phone_id) !=
      data.phone_initiated.end())
    return;
  data.phone_initiated.emplace_back(phone_id);
  save();
}

void TokenStore::set_last_phone(std::string_view host, std::uint16_t port) {
  data.last_phone_host = std::string(host);
  data.last_phone_port = port;
  save();
}

bool TokenStore::rename_phone(std::string_view old_name, std::string_view new_name) {
  if (old_name == new_name) return false;
  const auto it = data.tokens.find(std::string(old_name));
  if (it == data.tokens.end()) return false;
  std::string token = std::move(it->second);
  data.tokens.erase(it);
  data.tokens[std::string(new_name)] = std::move(token);
  save();
  return true;
}

void TokenStore::forget_phone_tokens(std::string_view name) {
  const std::string key(name);
  data.tokens.erase(key);
  if (const auto it = data.phone_id_by_name.find(key); it != data.phone_id_by_name.end()) {
    const std::string id = it->second;
    data.phone_id_by_name.erase(it);
    data.tokens_by_phone_id.erase(id);
    std::erase(data.phone_initiated, id);
  }
  save();
}

void TokenStore::forget_phone_addresses(std::string_view name) {
  std::erase_if(data.phones_by_ip,
                [&](const auto& entry) { return equal_ignoring_ascii_case(entry.second, name); });
  save();
}

// ---- name lists --------------------------------------------------------------------------------

AddNameResult add_name(std::vector<std::string>& list, std::string_view name) {
  const auto trimmed = mw::trim_white_space(name);
  if (trimmed.empty()) return AddNameResult::Empty;
  if (std::any_of(list.begin(), list.end(),
                  [&](const std::string& e) { return equal_ignoring_ascii_case(e, trimmed); }))
    return AddNameResult::AlreadyPresent;
  list.emplace_back(trimmed);
  return AddNameResult::Added;
}

std::vector<std::string> normalize_names(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) (void)add_name(out, e);
  return out;
}

bool remove_name(std::vector<std::string>& list, std::string_view name) {
  return std::erase_if(list, [&](const std::string& e) { return equal_ignoring_ascii_case(e, name); }) > 0;
}

}  // namespace mw::net
