#include "mw/base/clock.hpp"
#include "mw/base/interval.hpp"
#include "mw/base/select.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs `make()` as a coroutine on a fresh io_context (on a second thread, so the test thread
// can advance the clock meanwhile) and returns its future.
template <typename T>
struct Spawned {
  asio::io_context io;
  std::future<T> result;
  std::thread runner;

  template <typename F>
  explicit Spawned(F make) {
    result = asio::co_spawn(io, make(), asio::use_future);
    runner = std::thread([this] { io.run(); });
  }
  ~Spawned() {
    io.stop();
    runner.join();
  }
};

TEST(Clock, AdvanceMovesBothClocksAndResets) {
  const auto wall_before = mw::unix_micros_now();
  {
    mw::testing::ScopedClock clock;
    const auto steady = mw::Clock::now();
    clock.advance(10s);
    EXPECT_GE(mw::Clock::now() - steady, 10s);
    EXPECT_GE(mw::unix_micros_now() - wall_before, 10'000'000u);
    EXPECT_GE(mw::unix_seconds_now(), wall_before / 1'000'000 + 10);
    mw::testing::advance_clock(-5s);  // ignored: the steady clock never goes back
    EXPECT_GE(mw::Clock::now() - steady, 10s);
  }
  EXPECT_FALSE(mw::testing::clock_is_simulated());
  EXPECT_LT(mw::unix_micros_now() - wall_before, 5'000'000u);
}

TEST(Clock, EightSecondTimerFiresAfterAdvanceWithinMilliseconds) {
  mw::testing::ScopedClock clock;
  Spawned<bool> task([]() -> asio::awaitable<bool> {
    mw::Timer t(co_await asio::this_coro::executor, 8s);
    co_await t.async_wait(asio::use_awaitable);
    co_return true;
  });
  // Not before its time.
  EXPECT_EQ(task.result.wait_for(30ms), std::future_status::timeout);
  const auto start = std::chrono::steady_clock::now();
  clock.advance(9s);
  ASSERT_EQ(task.result.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_TRUE(task.result.get());
}

TEST(Clock, SleepEndsWhenClockAdvances) {
  mw::testing::ScopedClock clock;
  Spawned<int> task([]() -> asio::awaitable<int> {
    co_await mw::sleep_for(120s);
    co_return 1;
  });
  // Let the sleep start (it measures from its own start) before moving the clock.
  EXPECT_EQ(task.result.wait_for(30ms), std::future_status::timeout);
  clock.advance(60s);
  EXPECT_EQ(task.result.wait_for(30ms), std::future_status::timeout);
  clock.advance(61s);
  ASSERT_EQ(task.result.wait_for(2s), std::future_status::ready);
}

// The interval's schedule after a late tick, for both policies: with Skip the ticks stay on
// the original grid, with Delay they are counted from the late one; neither bursts.
TEST(Interval, LateTicksFollowTheirPolicy) {
  struct Case {
    mw::MissedTick policy;
    std::chrono::milliseconds late;        // how far past the second due time we look
    std::chrono::milliseconds next_after;  // next due time, relative to the second one
  };
  const Case cases[] = {
      {mw::MissedTick::Skip, 3500ms, 4000ms},   // looked at 3.5 s late: next on the grid
      {mw::MissedTick::Delay, 3500ms, 5500ms},  // counted from the late look
      {mw::MissedTick::Skip, 0ms, 2000ms},      // on time: one period
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    mw::testing::ScopedClock clock;
    asio::io_context io;
    mw::Interval iv(io.get_executor(), 2s, mw::Clock::now() + 1s, c.policy);
    EXPECT_FALSE(iv.select_poll());
    clock.advance(1s);
    ASSERT_TRUE(iv.select_poll());
    const auto second = iv.next_due();
    clock.advance(second - mw::Clock::now() + c.late);
    auto due = iv.select_poll();
    ASSERT_TRUE(due);
    EXPECT_EQ(*due, second);  // one tick, reporting when it was due
    EXPECT_FALSE(iv.select_poll()) << "no burst of missed ticks";
    // Real time passes a little while the test runs; allow for it.
    const auto next = iv.next_due() - second;
    EXPECT_GE(next, c.next_after);
    EXPECT_LT(next, c.next_after + 200ms);
  }
}

TEST(Interval, TicksAsTheClockAdvances) {
  mw::testing::ScopedClock clock;
  std::atomic<int> ticks{0};
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        mw::Interval iv(co_await asio::this_coro::executor, 2s);
        for (int i = 0; i < 3; ++i) {
          co_await iv.tick();
          ++ticks;
        }
      },
      asio::detached);
  std::thread runner([&] { io.run(); });
  auto wait_for_ticks = [&](int n) {
    for (int i = 0; i < 1000 && ticks.load() < n; ++i) std::this_thread::sleep_for(1ms);
    return ticks.load();
  };
  EXPECT_EQ(wait_for_ticks(1), 1);  // at once
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), 1);
  clock.advance(2s);
  EXPECT_EQ(wait_for_ticks(2), 2);
  clock.advance(2s);
  EXPECT_EQ(wait_for_ticks(3), 3);
  runner.join();
}

TEST(Clock, BlockingReceiveTimesOutOnTheSimulatedClock) {
  mw::testing::ScopedClock clock;
  auto [tx, rx] = mw::unbounded_channel<int>();
  std::atomic<bool> done{false};
  std::expected<int, mw::RecvStatus> got;
  std::thread waiter([&, &rx = rx] {
    got = rx.recv_blocking(8s);
    done = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done.load());
  clock.advance(9s);
  waiter.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), mw::RecvStatus::Timeout);
}

}  // namespace
