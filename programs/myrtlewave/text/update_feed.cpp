#include "update_feed.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <tuple>

#include "mw/base/json.hpp"
#include "mw/base/text.hpp"

template <>
struct mw::json::Describe<mw::app::update::Manifest> {
  static constexpr std::string_view name = "Manifest";
  static auto fields() {
    using M = mw::app::update::Manifest;
    return std::tuple{mw::json::field("version", &M::version), mw::json::field("msi", &M::msi),
                      mw::json::field("sig", &M::sig), mw::json::field("notes", &M::notes)};
  }
};

namespace mw::app::update {

std::expected<Manifest, std::string> parse_manifest(std::string_view bytes) {
  auto m = json::from_string<Manifest>(bytes);
  if (!m) return std::unexpected(m.error().text());
  return *m;
}

std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text) {
  text = trim_white_space(text);
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    parts.push_back(v);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool is_newer(std::string_view offered, std::string_view own) {
  auto a = version_parts(offered), b = version_parts(own);
  return a && b && std::lexicographical_compare(b->begin(), b->end(), a->begin(), a->end());
}

bool url_allowed(std::string_view url) {
  const bool https = url.starts_with("https://");
  bool loopback = false;
  for (std::string_view prefix : {std::string_view("http://127.0.0.1"), std::string_view("http://localhost")})
    if (url.starts_with(prefix) && url.size() > prefix.size() && (url[16] == '/' || url[16] == ':')) loopback = true;
  if (!https && !loopback) return false;
  // The prefix alone would let "http://127.0.0.1:80@example.org/" through: what the HTTP client
  // will reach is what its own parser reads.
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK;
  char* user = nullptr;
  char* password = nullptr;
  char* host = nullptr;
  char* scheme = nullptr;
  if (ok) {
    ok = curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_NO_USER &&
         curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_NO_PASSWORD &&
         curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
         curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  }
  if (ok) {
    const std::string_view s(scheme), h(host);
    ok = https ? s == "https" : s == "http" && (h == "127.0.0.1" || h == "localhost");
  }
  curl_free(user);
  curl_free(password);
  curl_free(host);
  curl_free(scheme);
  curl_url_cleanup(u);
  return ok;
}

}  // namespace mw::app::update
