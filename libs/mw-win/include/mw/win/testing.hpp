// Scripting the stand-in from tests: every platform call first asks this registry whether it
// should fail, and counts itself, so a test can both force an error path and check that a call
// was (or was not) made. Calls are named by their function name in this layer, for example
// "reg_set_value_ex" or "create_mutex".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mw/win/error.hpp"

namespace mw::win::testing {

inline constexpr std::size_t kAlways = static_cast<std::size_t>(-1);

// Makes the next `times` calls of `call` fail with `code` (kAlways: until cleared).
void fail_call(std::string_view call, DWORD code, std::size_t times = kAlways);
// Forgets every scripted failure, environment override, power script, shell record and console
// session, and resets every call count.
void reset();
// How many times `call` was made since the last reset (failed calls included).
std::size_t call_count(std::string_view call);

// Clears the scripted state when it goes out of scope; one per test that scripts failures.
struct ScopedReset {
  ScopedReset() { reset(); }
  ~ScopedReset() { reset(); }
  ScopedReset(const ScopedReset&) = delete;
  ScopedReset& operator=(const ScopedReset&) = delete;
};

}  // namespace mw::win::testing
