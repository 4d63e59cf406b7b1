// The test hooks for tests built for Windows. Nothing is simulated there: an environment
// override sets the process's real variable, and a scope puts back what its tests overrode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mw::win::testing {

// Sets `name` to `value` for this process, or removes it for nullopt, until the innermost
// ScopedReset ends.
void set_environment_override(std::string_view name, std::optional<std::string> value);

// Undoes, when it goes, every override made while it lived (newest first).
class ScopedReset {
 public:
  ScopedReset();
  ~ScopedReset();
  ScopedReset(const ScopedReset&) = delete;
  ScopedReset& operator=(const ScopedReset&) = delete;

 private:
  std::size_t depth_;
};

}  // namespace mw::win::testing
