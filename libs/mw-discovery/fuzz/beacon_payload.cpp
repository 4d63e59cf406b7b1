// Any UTF-8 id and name in the presence payload: it always parses back as the six members,
// with the id and name as json_escape left them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mw/base/json.hpp"
#include "mw/base/text.hpp"
#include "mw/discovery/beacon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mw::discovery;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = all.find('\0');
  const std::string_view id = all.substr(0, cut);
  const std::string_view name = cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1);
  if (!mw::is_valid_utf8(id) || !mw::is_valid_utf8(name)) return 0;
  const auto parsed = mw::json::parse(presence_payload(id, name, "windows", 8766));
  if (!parsed || !parsed->is_object() || parsed->as_object().size() != 6) std::abort();
  // Control characters became blanks; nothing else changed.
  auto expect = [](std::string_view in) {
    std::string out(in);
    for (char& c : out)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
  };
  if (parsed->find("id")->as_string() != expect(id) || parsed->find("name")->as_string() != expect(name)) std::abort();
  if (parsed->find("port")->as_int() != 8766) std::abort();
  return 0;
}
