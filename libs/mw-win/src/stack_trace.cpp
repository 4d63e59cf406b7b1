#include "mw/win/stack_trace.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace mw::win {

// No fault hook here: a crash report is written whatever a test scripted for the machine.
std::vector<std::string> capture_stack_back_trace(unsigned frames_to_skip, unsigned frames_to_capture) {
  const unsigned wanted = frames_to_skip + frames_to_capture + 1;  // + this function's own frame
  std::vector<void*> frames(wanted);
  const int n = ::backtrace(frames.data(), static_cast<int>(wanted));
  const std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames.data(), n), &std::free);
  std::vector<std::string> out;
  for (int i = static_cast<int>(frames_to_skip) + 1; i < n; ++i)
    out.emplace_back(names ? names.get()[i] : "?");
  return out;
}

}  // namespace mw::win
