#include "mw/base/clock.hpp"

#include <algorithm>
#include <atomic>

namespace mw {
namespace {

using namespace std::chrono_literals;

// Offset in the steady clock's ticks; both clocks use nanoseconds on Linux, so one value
// serves both.
std::atomic<Clock::rep> g_offset{0};
std::atomic<bool> g_simulated{false};

// Short enough that a test's jump is noticed almost at once, long enough not to spin.
constexpr Clock::duration kSimulatedSlice = 2ms;

}  // namespace

Clock::time_point Clock::now() noexcept {
  const auto real = std::chrono::steady_clock::now().time_since_epoch();
  return time_point(real + duration(g_offset.load(std::memory_order_relaxed)));
}

WallClock::time_point WallClock::now() noexcept {
  const auto real = std::chrono::system_clock::now().time_since_epoch();
  const auto offset = std::chrono::duration_cast<duration>(
      Clock::duration(g_offset.load(std::memory_order_relaxed)));
  return time_point(real + offset);
}

std::uint64_t unix_micros_now() noexcept {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(WallClock::now().time_since_epoch());
  return us.count() < 0 ? 0 : static_cast<std::uint64_t>(us.count());
}

std::uint64_t unix_seconds_now() noexcept {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

Clock::duration wait_slice(Clock::duration remaining) noexcept {
  if (g_simulated.load(std::memory_order_relaxed)) return std::min(remaining, kSimulatedSlice);
  return remaining;
}

Clock::duration ClockWaitTraits::to_wait_duration(const Clock::duration& d) noexcept {
  return wait_slice(d);
}

Clock::duration ClockWaitTraits::to_wait_duration(const Clock::time_point& t) noexcept {
  const auto now = Clock::now();
  if (t <= now) return Clock::duration::zero();
  // Same overflow guard as Asio's own traits for far-away expiry times.
  if (now + (Clock::duration::max)() < t) return wait_slice((Clock::duration::max)());
  return wait_slice(t - now);
}

namespace testing {

void advance_clock(Clock::duration d) noexcept {
  g_simulated.store(true, std::memory_order_relaxed);
  if (d > Clock::duration::zero()) g_offset.fetch_add(d.count(), std::memory_order_relaxed);
}

bool clock_is_simulated() noexcept { return g_simulated.load(std::memory_order_relaxed); }

ScopedClock::ScopedClock() noexcept {
  g_offset.store(0, std::memory_order_relaxed);
  g_simulated.store(true, std::memory_order_relaxed);
}

ScopedClock::~ScopedClock() {
  g_offset.store(0, std::memory_order_relaxed);
  g_simulated.store(false, std::memory_order_relaxed);
}

}  // namespace testing
}  // namespace mw
