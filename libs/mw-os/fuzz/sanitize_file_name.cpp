// Whatever name the phone offers, the cleaned result must be one usable file name: not empty,
// not "." or "..", with no separator or control character, and well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mw/base/text.hpp"
#include "mw/os/received_files.hpp"

namespace {

// What is wrong with a cleaned name, or nothing.
const char* fault(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name == "." || name == "..") return "a folder reference";
  for (const char c : name) {
    if (c == '/' || c == '\\') return "a separator";
    if (static_cast<unsigned char>(c) < 32) return "a control character";
  }
  if (!mw::is_valid_utf8(name)) return "ill-formed UTF-8";
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name =
      mw::os::sanitize_file_name(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const char* what = fault(name)) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
  return 0;
}
