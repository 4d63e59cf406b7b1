// Live COM objects, to prove that everything was released.
#pragma once

#include <cstdint>

#include "mw/win/com.hpp"

namespace mw::win::testing {

// COM objects alive in this process (layer objects and counted feature objects). A process
// count rather than a machine's: objects made under one machine may be released under the
// next.
std::int64_t live_com_objects();

}  // namespace mw::win::testing
