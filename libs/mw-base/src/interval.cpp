#include "mw/base/interval.hpp"

#include "mw/base/select.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>

namespace mw {

Interval::Interval(const boost::asio::any_io_executor& ex, Clock::duration period,
                   MissedTick missed)
    : Interval(ex, period, Clock::now(), missed) {}

Interval::Interval(const boost::asio::any_io_executor& ex, Clock::duration period,
                   Clock::time_point first, MissedTick missed)
    : timer_(std::make_unique<Timer>(ex)),
      state_(std::make_shared<State>()),
      period_(period),
      next_(first),
      missed_(missed) {
  assert(period > Clock::duration::zero());
}

Interval::~Interval() {
  if (timer_) timer_->cancel();
}

boost::asio::awaitable<Clock::time_point> Interval::tick() {
  auto r = co_await select(*this);
  co_return std::get<0>(*r);  // an interval never closes
}

void Interval::reset() { next_ = Clock::now() + period_; }

std::expected<Clock::time_point, RecvStatus> Interval::select_poll() {
  const auto now = Clock::now();
  if (now < next_) return std::unexpected(RecvStatus::Empty);
  const auto due = next_;
  if (missed_ == MissedTick::Delay) {
    next_ = now + period_;
  } else {
    next_ += period_ * ((now - next_) / period_ + 1);
  }
  return due;
}

void Interval::select_register(const std::shared_ptr<Waker>& w) {
  if (Clock::now() >= next_) {
    w->notify();
    return;
  }
  std::uint64_t generation;
  {
    std::lock_guard lock(state_->mutex);
    state_->wakers.add(w);
    if (state_->waiting && state_->armed_for == next_) return;  // the timer already runs for it
    state_->waiting = true;
    state_->armed_for = next_;
    generation = ++state_->generation;
  }
  // Re-arming cancels an earlier wait; that cancelled completion must not wake anyone.
  timer_->expires_at(next_);
  timer_->async_wait([state = state_, generation](const boost::system::error_code& ec) {
    std::vector<std::weak_ptr<Waker>> wake;
    {
      std::lock_guard lock(state->mutex);
      if (state->generation == generation) state->waiting = false;
      if (ec == boost::asio::error::operation_aborted) return;
      wake = state->wakers.take();
    }
    WakerList::wake(std::move(wake));
  });
}

boost::asio::awaitable<void> sleep_until(Clock::time_point t) {
  Timer timer(co_await boost::asio::this_coro::executor, t);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> sleep_for(Clock::duration d) { co_await sleep_until(Clock::now() + d); }

}  // namespace mw
