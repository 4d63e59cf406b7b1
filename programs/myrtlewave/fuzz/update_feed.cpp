// The update feed from arbitrary bytes: a manifest that reads has a version whose number
// sequence, when there is one, is made of the digits the text holds; the URL rule never lets
// plain http reach any host but the loopback names, whatever the prefix says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update_feed.hpp"

namespace {

void check_url(std::string_view url) {
  if (!mw::app::update::url_allowed(url)) return;
  if (!url.starts_with("https://") && !url.starts_with("http://127.0.0.1") && !url.starts_with("http://localhost"))
    std::abort();
  if (url.find('@') != std::string_view::npos && !url.starts_with("https://")) {
    // user info in a plain http address is never let through
    const auto authority_end = url.find_first_of("/?#", 7);
    if (url.substr(7, authority_end - 7).find('@') != std::string_view::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = mw::app::update::parse_manifest(text)) {
    check_url(m->msi);
    check_url(m->sig);
    if (auto parts = mw::app::update::version_parts(m->version)) {
      if (parts->empty()) std::abort();
      for (char c : m->version)
        if (!(c >= '0' && c <= '9') && c != '.' && c != '+' && c != ' ' && c != '\t' && c != '\n' && c != '\r' &&
            c != '\f' && c != '\v')
          if (static_cast<unsigned char>(c) < 0x80) std::abort();
    }
  }
  (void)mw::app::update::version_parts(text);
  check_url(text);
  return 0;
}
