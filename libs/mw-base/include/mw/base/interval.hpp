// Periodic ticks and sleeps on mw::Clock, so tests can fast-forward them.
#pragma once

#include "mw/base/channel.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/waker.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>

namespace mw {

// What an interval does when a tick comes late (the task was busy or the machine slept).
enum class MissedTick {
  Skip,   // stay on the original schedule; the ticks that were missed are not delivered
  Delay,  // count the following ticks from the late one
};

// Ticks every `period`; the first tick is due at once. Never delivers a burst of missed ticks.
// Works as a select() source whose value is the time the tick was due. One task uses an
// Interval at a time.
class Interval {
 public:
  using select_value = Clock::time_point;

  Interval(const boost::asio::any_io_executor& ex, Clock::duration period,
           MissedTick missed = MissedTick::Skip);
  Interval(const boost::asio::any_io_executor& ex, Clock::duration period,
           Clock::time_point first, MissedTick missed = MissedTick::Skip);
  ~Interval();
  Interval(Interval&&) noexcept = default;
  Interval& operator=(Interval&&) noexcept = default;

  // Waits for the next tick; returns the time it was due.
  boost::asio::awaitable<Clock::time_point> tick();

  // The next tick is due one period from now.
  void reset();

  Clock::duration period() const { return period_; }
  Clock::time_point next_due() const { return next_; }

  std::expected<Clock::time_point, RecvStatus> select_poll();
  void select_register(const std::shared_ptr<Waker>& w);

 private:
  struct State {
    std::mutex mutex;
    WakerList wakers;
    std::uint64_t generation = 0;
    bool waiting = false;
    Clock::time_point armed_for{};
  };

  std::unique_ptr<Timer> timer_;
  std::shared_ptr<State> state_;
  Clock::duration period_;
  Clock::time_point next_;
  MissedTick missed_;
};

// Sleeps on mw::Clock (a test's advance_clock ends the sleep early).
boost::asio::awaitable<void> sleep_for(Clock::duration d);
boost::asio::awaitable<void> sleep_until(Clock::time_point t);

}  // namespace mw
