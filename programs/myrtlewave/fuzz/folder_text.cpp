// Folder paths from the dialogs: the strict UTF-16 decoder agrees with the lossy one wherever it
// accepts, refuses exactly the texts with an unpaired surrogate, and the shown form is valid
// UTF-8 without the long-path prefixes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "folder_text.hpp"
#include "mw/base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  const auto strict = mw::app::decode_path_utf16(units);
  const auto reference = mw::utf16_to_utf8(units);
  if (strict.has_value() != reference.has_value()) std::abort();
  if (strict && *strict != *reference) std::abort();
  if (!strict && !strict.error().starts_with("unpaired surrogate 0x")) std::abort();

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string shown = mw::app::folder_display_text(bytes);
  if (!mw::is_valid_utf8(shown)) std::abort();
  if (shown.size() > mw::to_valid_utf8(bytes).size()) std::abort();
  const std::string_view once = R"(\\?\)";
  const std::string valid = mw::to_valid_utf8(bytes);
  if (valid.starts_with(once) && !valid.starts_with(R"(\\?\UNC\)") && shown != valid.substr(once.size())) std::abort();
  return 0;
}
