// The Windows build's share of the COM helpers: the live-object count (nothing reads it
// outside the stand-in's tests, but objects embed the counter on both sides).
#include <atomic>

#include "mw/win/com.hpp"

namespace mw::win {
namespace {
std::atomic<long> g_live_objects{0};
}  // namespace

ComObjectCounter::ComObjectCounter() { ++g_live_objects; }
ComObjectCounter::ComObjectCounter(const ComObjectCounter&) { ++g_live_objects; }
ComObjectCounter::~ComObjectCounter() { --g_live_objects; }

}  // namespace mw::win
