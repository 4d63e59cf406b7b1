// The test hooks for tests built for Windows. Nothing is simulated there: an environment
// override sets the process's real variable, and a scope puts back what its tests overrode.
#pragma once

#include <cstdint>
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

// This process's live COM objects of the layer and the features (the system's own objects,
// such as Media Foundation's events and samples, are not counted), to prove that everything
// made here was released.
std::int64_t live_com_objects();

}  // namespace mw::win::testing
