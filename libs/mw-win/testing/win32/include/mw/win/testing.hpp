// The test hooks for tests built for Windows. Nothing is simulated there: an environment
// override sets the process's real variable, and a scope puts back what its tests overrode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The security descriptor (self-relative) that owner-only files, or with `for_folder` folders,
// are created with; empty when it cannot be made.
std::vector<std::byte> owner_only_descriptor(bool for_folder);

}  // namespace mw::win::testing
