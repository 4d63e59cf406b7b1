// Internal: how many HSTRINGs this process made and has not deleted, for the test hooks.
#pragma once

#include <atomic>
#include <cstdint>

namespace mw::win::detail {
std::atomic<std::int64_t>& live_hstrings();
}
