// The Windows build's share of the COM helpers: the live-object count of this layer's and the
// features' own objects (only tests read it, through the Windows test hooks; objects embed the
// counter on both sides).
#include <atomic>

#include "mw/win/com.hpp"

namespace mw::win {
namespace {
std::atomic<long> g_live_objects{0};
}  // namespace

ComObjectCounter::ComObjectCounter() { ++g_live_objects; }
ComObjectCounter::ComObjectCounter(const ComObjectCounter&) { ++g_live_objects; }
ComObjectCounter::~ComObjectCounter() { --g_live_objects; }

namespace detail {
// Declared by the Windows test hooks, not in a public header: features have no use for it.
long live_com_object_count() { return g_live_objects.load(); }
}  // namespace detail

}  // namespace mw::win
