// The failure text of the start-at-login tool from arbitrary standard-error bytes: nothing may
// crash, and the text is always one well-formed UTF-8 line in the fixed form with a message
// that is neither blank nor padded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mw/base/text.hpp"
#include "mw/os/logon_task.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mw::os::SchtasksOutput output;
  // The first four bytes are the exit code, the rest is what the tool wrote to standard error.
  for (std::size_t i = 0; i < 4 && i < size; ++i) output.exit_code |= std::uint32_t{data[i]} << (8 * i);
  if (size > 4) output.stderr_bytes.assign(reinterpret_cast<const char*>(data) + 4, size - 4);

  const std::string text = mw::os::schtasks_failure_text(output);
  const std::string prefix =
      "schtasks exited with " + std::to_string(static_cast<std::int32_t>(output.exit_code)) + ": ";
  if (!text.starts_with(prefix)) std::abort();
  if (!mw::is_valid_utf8(text) || text.find('\n') != std::string::npos) std::abort();
  const std::string_view message = std::string_view(text).substr(prefix.size());
  if (message.empty() || mw::trim_white_space(message) != message) std::abort();
  return 0;
}
