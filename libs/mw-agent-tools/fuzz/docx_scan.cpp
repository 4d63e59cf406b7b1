// The DOCX scan and the entity decoder on any text: no crash, and well-formed UTF-8 in gives
// well-formed UTF-8 out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mw/agent_tools/documents.hpp"
#include "mw/base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto text = mw::agent_tools::docx_xml_text(xml);
  const auto decoded = mw::agent_tools::decode_xml_entities(xml);
  if (mw::is_valid_utf8(xml) && (!mw::is_valid_utf8(text) || !mw::is_valid_utf8(decoded))) std::abort();
  return 0;
}
