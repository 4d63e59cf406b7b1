// Any bytes as a PDF: the text or "could not read this PDF", never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mw/agent_tools/documents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)mw::agent_tools::read_pdf_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
