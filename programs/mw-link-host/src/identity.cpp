#include "mw/link/identity.hpp"

#include <fmt/format.h>
#include <string.h>

#include <algorithm>

#include "mw/base/base64.hpp"
#include "mw/base/files.hpp"
#include "mw/link/sha256.hpp"

namespace mw::link {
namespace {

void append_pretty(std::string& out, const mw::json::Value& value, std::size_t depth) {
  const std::string indent((depth + 1) * 2, ' ');
  if (value.is_object()) {
    const auto& members = value.as_object();
    if (members.empty()) {
      out += "{}";
      return;
    }
    std::vector<const std::pair<std::string, mw::json::Value>*> sorted;
    for (const auto& m : members) sorted.push_back(&m);
    // std::string compares as unsigned bytes, which is the order the readers expect.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    out += "{\n";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      out += indent;
      out += mw::json::to_string(mw::json::Value(sorted[i]->first));
      out += ": ";
      append_pretty(out, sorted[i]->second, depth + 1);
      out += i + 1 < sorted.size() ? ",\n" : "\n";
    }
    out.append(depth * 2, ' ');
    out += '}';
  } else if (value.is_array()) {
    const auto& items = value.as_array();
    if (items.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
      out += indent;
      append_pretty(out, items[i], depth + 1);
      out += i + 1 < items.size() ? ",\n" : "\n";
    }
    out.append(depth * 2, ' ');
    out += ']';
  } else {
    out += mw::json::to_string(value);
  }
}

// The secret from the file's text, or none when anything about it is unusable.
std::optional<U256> read_secret(std::string_view text) {
  auto parsed = mw::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const mw::json::Value* secret = parsed->find("secret");
  if (!secret || !secret->is_string()) return std::nullopt;
  auto bytes = mw::base64_decode(secret->as_string());
  if (!bytes || bytes->size() != 32) return std::nullopt;
  const U256 d = u256_from_be(std::span<const std::uint8_t, 32>(bytes->data(), 32));
  explicit_bzero(bytes->data(), bytes->size());
  const U256 n = p256_order();
  const bool in_range = d != U256{0, 0, 0, 0} &&
                        std::lexicographical_compare(d.rbegin(), d.rend(), n.rbegin(), n.rend());
  if (!in_range || public_key_from_secret(d) == PublicPoint{}) return std::nullopt;
  return d;
}

}  // namespace

std::string derive_host_id(const PublicPoint& point) {
  const Digest digest = sha256(encode_spki(point));
  return to_hex(std::span(digest).first(8));
}

std::string pretty_sorted_json(const mw::json::Value& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

std::expected<void, std::string> write_json_file(const std::filesystem::path& path,
                                                 const mw::json::Value& value) {
  if (path.has_parent_path()) {
    if (auto made = mw::create_directories(path.parent_path()); !made) {
      return std::unexpected(made.error().message());
    }
  }
  auto written = mw::write_file_atomic(path, pretty_sorted_json(value), {.owner_only = true});
  if (!written) return std::unexpected(written.error().message());
  return {};
}

std::expected<HostIdentity, HostError> load_or_create_identity(
    const std::filesystem::path& state_dir, Console& console) {
  const std::filesystem::path path = state_dir / "identity.json";
  auto text = mw::read_file(path);
  if (text) {
    if (auto secret = read_secret(*text)) {
      return HostIdentity{derive_host_id(public_key_from_secret(*secret)), *secret};
    }
  } else if (text.error() != std::errc::no_such_file_or_directory &&
             text.error() != std::errc::not_a_directory) {
    return std::unexpected(HostError(fmt::format("the host identity in {} could not be read",
                                                 path.string()),
                                     {text.error().message()}));
  }

  const auto secret = random_scalar();
  if (!secret) return std::unexpected(HostError("the OS refused to hand out 32 random bytes"));
  HostIdentity identity{derive_host_id(public_key_from_secret(*secret)), *secret};

  auto secret_bytes = u256_to_be(*secret);
  std::string secret_text = mw::base64_encode(secret_bytes);
  explicit_bzero(secret_bytes.data(), secret_bytes.size());
  mw::json::Value file(mw::json::Value::Object{{"version", mw::json::Value(1)},
                                               {"secret", mw::json::Value(secret_text)}});
  if (auto saved = write_json_file(path, file); !saved) {
    console.err(fmt::format("[cred] could not write {}: {}", path.string(), saved.error()));
  }
  console.out(fmt::format("[cred] a new host identity was created (id={}); previously "
                          "remembered browsers will need one more approval",
                          identity.host_id));
  return identity;
}

Spki host_spki(const HostIdentity& identity) {
  return encode_spki(public_key_from_secret(identity.secret));
}

std::optional<Signature> sign_with_identity(const HostIdentity& identity, std::string_view text) {
  return ecdsa_sign(identity.secret, text);
}

}  // namespace mw::link
