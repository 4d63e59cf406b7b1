// Clocks that tests can move forward.
//
// Every timeout in the program is measured with mw::Clock (steady) or mw::WallClock (calendar
// time). Both read the operating system's clock plus one process-wide offset; production code
// never changes the offset, tests advance it with mw::testing::advance_clock so that "after 8
// seconds" happens at once. mw::Timer is an Asio timer on mw::Clock: once a test has started
// moving the clock, pending timers re-check the time every couple of milliseconds, so a jump
// of the offset wakes them without any real waiting.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>

#include <chrono>
#include <cstdint>

namespace mw {

// Steady clock: real monotonic time plus the test offset.
struct Clock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock, duration>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

// Calendar clock: the system's time plus the same test offset.
struct WallClock {
  using duration = std::chrono::system_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<WallClock, duration>;
  static constexpr bool is_steady = false;

  static time_point now() noexcept;
};

// Whole microseconds and seconds since 1970-01-01 00:00:00 UTC by WallClock; 0 when the
// clock stands before 1970.
std::uint64_t unix_micros_now() noexcept;
std::uint64_t unix_seconds_now() noexcept;

// Asio wait traits for mw::Clock. While the clock is simulated, a wait never lasts longer than
// a couple of milliseconds, so the reactor notices when a test has advanced the clock.
struct ClockWaitTraits {
  static Clock::duration to_wait_duration(const Clock::duration& d) noexcept;
  static Clock::duration to_wait_duration(const Clock::time_point& t) noexcept;
};

using Timer = boost::asio::basic_waitable_timer<Clock, ClockWaitTraits>;

// How long a blocking wait (condition variable, poll) may sleep before it must look at the
// clock again: `remaining` itself normally, at most a couple of milliseconds while simulated.
Clock::duration wait_slice(Clock::duration remaining) noexcept;

namespace testing {

// Moves Clock and WallClock forward by `d` (negative values are ignored: the steady clock
// never goes back while a test runs) and switches timers to re-checking mode.
void advance_clock(Clock::duration d) noexcept;

// True once a test has started simulating time.
bool clock_is_simulated() noexcept;

// Puts the clock into simulated mode for its lifetime and resets the offset to zero when it
// ends, so one test's jumps do not leak into the next.
class ScopedClock {
 public:
  ScopedClock() noexcept;
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  void advance(Clock::duration d) noexcept { advance_clock(d); }
};

}  // namespace testing
}  // namespace mw
