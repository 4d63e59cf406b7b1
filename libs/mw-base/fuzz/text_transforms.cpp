// Unicode helpers on arbitrary bytes: nothing may crash, every transform must give well-formed
// UTF-8, trimming must give a piece of its input, and the UTF-16 round trip must be exact for
// well-formed text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mw/base/text.hpp"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool valid = mw::is_valid_utf8(in);

  const std::string repaired = mw::to_valid_utf8(in);
  require(mw::is_valid_utf8(repaired), "to_valid_utf8 left an ill-formed sequence");
  require(!valid || repaired == in, "to_valid_utf8 changed well-formed text");
  require(mw::count_code_points(in) == mw::count_code_points(repaired),
          "one U+FFFD per ill-formed sequence");

  const std::u16string wide = mw::utf8_to_utf16_lossy(in);
  require(mw::utf16_to_utf8_lossy(wide) == repaired, "UTF-16 round trip");
  require(mw::utf8_to_utf16(in).has_value() == valid, "strict UTF-16 conversion");

  for (const std::string& out : {mw::to_upper(in), mw::to_lower(in), mw::to_title(in),
                                 mw::normalize_nfc(in)}) {
    require(mw::is_valid_utf8(out), "case mapping or normalisation gave ill-formed text");
  }
  require(mw::is_nfc(mw::normalize_nfc(in)), "NFC output is not NFC");

  const std::string_view trimmed = mw::trim_white_space(in);
  require(trimmed.empty() || (trimmed.data() >= in.data() &&
                              trimmed.data() + trimmed.size() <= in.data() + in.size()),
          "trim_white_space left its input");
  return 0;
}
