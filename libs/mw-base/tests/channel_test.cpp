#include "mw/base/channel.hpp"
#include "mw/base/interval.hpp"
#include "mw/base/select.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using mw::RecvStatus;
using mw::SendStatus;

// Runs one coroutine to completion on a single-thread io_context.
template <typename T>
T run(asio::awaitable<T> a) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return f.get();
}

// ---- queues -------------------------------------------------------------------------------------

TEST(UnboundedQueue, FifoThenClosedOnlyAfterDrain) {
  auto [tx, rx] = mw::unbounded_channel<std::string>();
  auto tx2 = tx;  // a clone keeps the queue open
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx2.send("b"));
  EXPECT_EQ(rx.try_recv().value(), "a");
  tx.close();
  EXPECT_TRUE(tx2.send("c"));
  tx2.close();
  // Every sender is gone, but what was queued is still delivered, in order.
  auto got = run([&rx = rx]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(rx.try_recv().error(), RecvStatus::Closed);
  EXPECT_EQ(rx.recv_blocking().error(), RecvStatus::Closed);
}

TEST(UnboundedQueue, SendFailsAndDropsOnceReceiverIsGone) {
  auto [tx, rx] = mw::unbounded_channel<std::shared_ptr<int>>();
  auto owned = std::make_shared<int>(7);
  EXPECT_TRUE(tx.send(owned));
  EXPECT_EQ(owned.use_count(), 2);
  rx.close();
  EXPECT_EQ(owned.use_count(), 1) << "queued values are dropped with the last receiver";
  EXPECT_FALSE(tx.send(owned));
  EXPECT_EQ(owned.use_count(), 1);
  EXPECT_TRUE(tx.is_closed());
}

TEST(UnboundedQueue, BlockingReceiveFromPlainThread) {
  auto [tx, rx] = mw::unbounded_channel<int>();
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 100; ++i) tx.send(i);
  });
  std::vector<int> got;
  while (auto v = rx.recv_blocking(5s)) got.push_back(*v);
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(rx.try_recv().error(), RecvStatus::Closed);
}

TEST(BoundedQueue, TrySendReportsFullAndClosedWithoutTakingTheValue) {
  auto [tx, rx] = mw::bounded_channel<std::string>(2);
  EXPECT_EQ(tx.try_send(std::string("1")), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(std::string("2")), SendStatus::Ok);
  std::string third = "3";
  EXPECT_EQ(tx.try_send(std::move(third)), SendStatus::Full);
  EXPECT_EQ(third, "3");  // still the caller's
  EXPECT_EQ(rx.try_recv().value(), "1");
  EXPECT_EQ(tx.try_send(std::move(third)), SendStatus::Ok);
  rx.close();
  std::string fourth = "4";
  EXPECT_EQ(tx.try_send(std::move(fourth)), SendStatus::Closed);
  EXPECT_EQ(fourth, "4");
}

TEST(BoundedQueue, SendWaitsForRoomAndFailsWhenReceiverLeaves) {
  asio::io_context io;
  auto [tx, rx] = mw::bounded_channel<int>(1);
  ASSERT_EQ(tx.try_send(1), SendStatus::Ok);
  std::vector<bool> results;
  asio::co_spawn(
      io,
      [&, tx = tx]() -> asio::awaitable<void> {
        results.push_back(co_await tx.send(2));  // waits until 1 is taken
        results.push_back(co_await tx.send(3));  // waits until the receiver is gone
      },
      asio::detached);
  io.poll();
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(rx.try_recv().value(), 1);
  io.poll();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]);
  EXPECT_EQ(rx.size(), 1u);
  rx.close();
  io.run();
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

// For a producer that must never wait: past the capacity it still queues, while ordinary and
// waiting senders keep seeing the limit.
TEST(BoundedQueue, SendPastCapacityQueuesWhenFullAndFailsOnlyWithoutReceivers) {
  asio::io_context io;
  auto [tx, rx] = mw::bounded_channel<int>(1);
  EXPECT_TRUE(tx.send_past_capacity(1));
  EXPECT_TRUE(tx.send_past_capacity(2));
  EXPECT_EQ(rx.size(), 2u);
  EXPECT_EQ(tx.try_send(3), SendStatus::Full);
  std::optional<bool> waited;
  asio::co_spawn(
      io, [&, tx = tx]() -> asio::awaitable<void> { waited = co_await tx.send(4); },
      asio::detached);
  io.poll();
  EXPECT_FALSE(waited);
  EXPECT_EQ(rx.try_recv().value(), 1);
  io.poll();
  EXPECT_FALSE(waited) << "one value still queued: the queue is at its capacity";
  EXPECT_EQ(rx.try_recv().value(), 2);
  io.poll();
  EXPECT_EQ(waited, true);
  EXPECT_EQ(rx.try_recv().value(), 4);
  rx.close();
  EXPECT_FALSE(tx.send_past_capacity(5));
}

// A receive raced against a timer (awaitable operators) is cancelled cleanly and takes
// nothing, so a value sent afterwards is still there.
TEST(UnboundedQueue, CancelledReceiveTakesNothing) {
  using namespace asio::experimental::awaitable_operators;
  auto [tx, rx] = mw::unbounded_channel<int>();
  const auto index = run([&rx = rx]() -> asio::awaitable<std::size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
    auto r = co_await (rx.recv() || t.async_wait(asio::use_awaitable));
    co_return r.index();
  }());
  EXPECT_EQ(index, 1u);
  tx.send(5);
  EXPECT_EQ(rx.try_recv().value(), 5);
}

// ---- watch --------------------------------------------------------------------------------------

TEST(Watch, LatestValueWinsUnderManyUpdates) {
  asio::io_context io;
  auto [tx, rx] = mw::watch_channel<int>(0);
  std::vector<int> seen;
  asio::co_spawn(
      io,
      [&rx = rx, &seen]() -> asio::awaitable<void> {
        while (co_await rx.changed()) seen.push_back(rx.get());
      },
      asio::detached);
  std::thread io_thread([&] { io.run(); });
  std::thread writer([tx = std::move(tx)] {
    for (int i = 1; i <= 20000; ++i) tx.send(i);
  });
  writer.join();  // the last sender goes: changed() reports false and the task ends
  io_thread.join();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 20000);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LE(seen.size(), 20000u);
}

TEST(Watch, VersionsReceiversAndClosure) {
  auto [tx, rx] = mw::watch_channel<std::string>("initial");
  EXPECT_FALSE(rx.has_changed());  // the initial value counts as seen
  EXPECT_EQ(*rx.borrow(), "initial");
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  auto late = tx.subscribe();  // has seen "b" already
  EXPECT_FALSE(late.has_changed());
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.get_and_update(), "b");
  EXPECT_FALSE(rx.has_changed());

  // A change made before the sender left is still reported, then closure.
  EXPECT_TRUE(tx.send("c"));
  tx.close();
  EXPECT_TRUE(run(rx.changed()));
  EXPECT_EQ(rx.get(), "c");
  EXPECT_FALSE(run(rx.changed()));

  // Without receivers a send is dropped and says so; send_replace stores regardless.
  auto [tx2, rx2] = mw::watch_channel<int>(1);
  { auto gone = std::move(rx2); }
  EXPECT_EQ(tx2.receiver_count(), 0u);
  EXPECT_FALSE(tx2.send(2));
  EXPECT_EQ(tx2.get(), 1);
  EXPECT_EQ(tx2.send_replace(3), 1);
  EXPECT_EQ(tx2.get(), 3);
}

// ---- broadcast ----------------------------------------------------------------------------------

TEST(Broadcast, LaggingReceiverLosesExactlyTheOldestAndContinues) {
  auto tx = mw::broadcast_channel<int>(4);
  EXPECT_EQ(tx.send(-1), 0u) << "nobody subscribed: dropped";
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(tx.send(i), 2u);
    EXPECT_EQ(fast.try_recv().value(), i);
  }
  for (int i = 3; i < 10; ++i) tx.send(i);
  // 10 values, 4 slots: 0..5 were overwritten before the slow receiver read them.
  EXPECT_EQ(slow.try_recv().error(), (mw::BroadcastError{RecvStatus::Lagged, 6}));
  for (int i = 6; i < 10; ++i) EXPECT_EQ(slow.try_recv().value(), i);
  EXPECT_EQ(slow.try_recv().error().status, RecvStatus::Empty);
  // The fast one lagged too (it read 0..2 only): it lost 3..5.
  EXPECT_EQ(fast.try_recv().error(), (mw::BroadcastError{RecvStatus::Lagged, 3}));
  EXPECT_EQ(fast.try_recv().value(), 6);
  // A late subscriber starts at the newest.
  auto late = slow.resubscribe();
  EXPECT_EQ(late.try_recv().error().status, RecvStatus::Empty);
  tx.send(10);
  EXPECT_EQ(late.try_recv().value(), 10);
}

TEST(Broadcast, ClosedAfterDrainAndSlotsFreedWhenRead) {
  auto tx = mw::broadcast_channel<std::shared_ptr<int>>(8);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  auto value = std::make_shared<int>(1);
  tx.send(value);
  EXPECT_EQ(value.use_count(), 2);
  ASSERT_TRUE(a.try_recv());
  EXPECT_EQ(value.use_count(), 2);  // b has not read it yet
  b.close();
  EXPECT_EQ(value.use_count(), 1) << "the slot is released once every receiver is done";
  tx.send(value);
  tx.close();
  auto r = run(a.recv());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get(), value.get());
  EXPECT_EQ(run(a.recv()).error().status, RecvStatus::Closed);
}

// ---- ends shared by every kind -----------------------------------------------------------------

// For every kind of sender: copies keep the channel open for its receivers until the last one
// goes, while a moved-from sender, or one assigned over, no longer counts.
TEST(ChannelEnds, LastOfTheCopiedSendersClosesTheChannel) {
  auto exercise = [](auto tx, auto receiver_sees_closed) {
    auto copy = tx;
    auto moved = std::move(tx);
    tx.close();  // empty after the move: gives nothing back
    auto spare = copy;
    spare = decltype(spare){};
    moved.close();
    EXPECT_FALSE(receiver_sees_closed());
    copy.close();
    EXPECT_TRUE(receiver_sees_closed());
  };
  {
    auto [tx, rx] = mw::unbounded_channel<int>();
    exercise(std::move(tx), [&rx = rx] { return rx.try_recv().error() == RecvStatus::Closed; });
  }
  {
    auto [tx, rx] = mw::bounded_channel<int>(1);
    exercise(std::move(tx), [&rx = rx] { return rx.try_recv().error() == RecvStatus::Closed; });
  }
  {
    auto [tx, rx] = mw::watch_channel<int>(0);
    exercise(std::move(tx), [&rx = rx] { return rx.select_poll().error() == RecvStatus::Closed; });
  }
  {
    auto tx = mw::broadcast_channel<int>(2);
    auto rx = tx.subscribe();
    exercise(std::move(tx), [&rx] { return rx.try_recv().error().status == RecvStatus::Closed; });
  }
}

// Receivers count their copies too: a queue stays open for its senders while a clone is left,
// and a copied watch receiver is one more receiver that has seen what its original had.
TEST(ChannelEnds, ReceiversCountTheirCopies) {
  auto [tx, rx] = mw::unbounded_channel<int>();
  {
    auto other = rx.clone();
    rx.close();
    EXPECT_TRUE(tx.send(1));
    EXPECT_EQ(other.try_recv().value(), 1);
  }
  EXPECT_TRUE(tx.is_closed());

  auto [wtx, wrx] = mw::watch_channel<int>(0);
  wtx.send(1);
  {
    auto copy = wrx;
    EXPECT_EQ(wtx.receiver_count(), 2u);
    EXPECT_EQ(copy.get_and_update(), 1);
    EXPECT_TRUE(wrx.has_changed()) << "each copy tracks what it has seen on its own";
    wrx = copy;
    EXPECT_EQ(wtx.receiver_count(), 2u);
    EXPECT_FALSE(wrx.has_changed());
  }
  EXPECT_EQ(wtx.receiver_count(), 1u);
  { auto gone = std::move(wrx); }
  EXPECT_EQ(wtx.receiver_count(), 0u);
  EXPECT_FALSE(wtx.send(2));
}

// ---- notify -------------------------------------------------------------------------------------

TEST(Notify, StoresAtMostOnePermit) {
  mw::Notify n;
  n.notify_one();
  n.notify_one();
  EXPECT_TRUE(n.try_take());
  EXPECT_FALSE(n.try_take());

  asio::io_context io;
  int woken = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await n.notified();
        ++woken;
      },
      asio::detached);
  io.poll();
  EXPECT_EQ(woken, 0);
  n.notify_one();
  io.run();
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(n.try_take()) << "the waiter consumed the permit";
}

// ---- select -------------------------------------------------------------------------------------

TEST(Select, RandomStartLetsEveryReadySourceWin) {
  auto [tx1, rx1] = mw::unbounded_channel<int>();
  auto [tx2, rx2] = mw::unbounded_channel<int>();
  mw::Notify n;
  for (int i = 0; i < 300; ++i) {
    tx1.send(i);
    tx2.send(i);
  }
  int wins[3] = {};
  run([&, &rx1 = rx1, &rx2 = rx2]() -> asio::awaitable<int> {
    for (int round = 0; round < 300; ++round) {
      n.notify_one();
      auto r = co_await mw::select(rx1, rx2, n);
      ++wins[r->index()];
    }
    co_return 0;
  }());
  // Each source was ready in every round; with a random start each wins about a third.
  for (int w : wins) EXPECT_GT(w, 50);
  // Nothing was lost: what was not selected is still queued.
  EXPECT_EQ(rx1.size() + rx2.size(), 600u - wins[0] - wins[1]);
}

TEST(Select, ClosedSourcesAreSwitchedOffUntilAllAre) {
  auto [tx1, rx1] = mw::unbounded_channel<int>();
  auto [wtx, wrx] = mw::watch_channel<int>(0);
  auto btx = mw::broadcast_channel<int>(4);
  auto brx = btx.subscribe();
  tx1.send(1);
  tx1.close();
  wtx.close();
  btx.send(2);
  btx.close();
  auto results = run([&, &rx1 = rx1, &wrx = wrx]() -> asio::awaitable<std::vector<std::size_t>> {
    std::vector<std::size_t> order;
    for (;;) {
      auto r = co_await mw::select(rx1, wrx, brx);
      if (!r) break;
      order.push_back(r->index());
    }
    co_return order;
  }());
  // The queued values still arrive; then everything is off.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::size_t>{0, 2}));
}

// A task that must end when one input goes away sees its closing as a value.
TEST(Select, ReportCloseDeliversTheClosingOnce) {
  auto [tx, rx] = mw::unbounded_channel<int>();
  auto [wtx, wrx] = mw::watch_channel<int>(0);
  tx.send(1);
  tx.close();
  auto outbound = mw::report_close(rx);
  auto got = run([&, &wrx = wrx, &wtx = wtx]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (;;) {
      auto r = co_await mw::select(outbound, wrx);
      if (!r) break;
      if (r->index() == 1) {
        out.push_back("watch");
        continue;
      }
      const auto& v = std::get<0>(*r);
      out.push_back(v ? std::to_string(*v) : "closed");
      if (!v) wtx.close();  // what a session would do: end, letting everything else go
    }
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"1", "closed"}));
}

// The shape of the program's main loop: an interval tick, a status watch, an event broadcast,
// a command queue and a signal, all in one select on a multi-thread io_context.
TEST(Select, MainLoopShape) {
  mw::testing::ScopedClock clock;
  asio::io_context io;
  auto [wtx, wrx] = mw::watch_channel<std::string>("Looking");
  auto events = mw::broadcast_channel<int>(1024);
  auto [ctx, crx] = mw::unbounded_channel<std::string>();
  std::vector<std::string> log;  // written by the loop only; read after it has ended
  std::atomic<std::size_t> entries{0};
  asio::co_spawn(
      io,
      [&, &wrx = wrx, &crx = crx, erx = events.subscribe()]() mutable -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        mw::Interval tick(ex, 1s);
        mw::SignalSource ctrl_c(ex, {SIGUSR2});
        for (;;) {
          auto r = co_await mw::select(tick, wrx, erx, crx, ctrl_c);
          switch (r->index()) {
            case 0: log.push_back("tick"); break;
            case 1: log.push_back("status " + std::get<1>(*r)); break;
            case 2: log.push_back("event " + std::to_string(std::get<2>(*r).value())); break;
            case 3: log.push_back("command " + std::get<3>(*r)); break;
            case 4: log.push_back("signal"); co_return;
          }
          ++entries;
        }
      },
      asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
  auto wait_for = [&](std::size_t n) {
    for (int i = 0; i < 2000 && entries.load() < n; ++i) std::this_thread::sleep_for(1ms);
  };
  wait_for(1);  // the first tick comes at once
  wtx.send("Live");
  wait_for(2);
  events.send(7);
  wait_for(3);
  ctx.send("quit");
  wait_for(4);
  clock.advance(1s);
  wait_for(5);
  std::raise(SIGUSR2);
  for (auto& t : threads) t.join();
  EXPECT_EQ(log, (std::vector<std::string>{"tick", "status Live", "event 7", "command quit",
                                           "tick", "signal"}));
}

// An operation that completes while another source wins keeps its result for the next select,
// and it is not started again while it is in flight.
TEST(Select, OperationResultIsNeverLost) {
  std::vector<mw::OpSource<int>::Done> started;
  mw::OpSource<int> op([&](mw::OpSource<int>::Done done) { started.push_back(done); });
  auto [tx, rx] = mw::unbounded_channel<int>();
  std::vector<std::string> got;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&, &rx = rx]() -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await mw::select(op, rx);
          if (!r) {
            got.push_back("closed");
            co_return;
          }
          got.push_back(r->index() == 0 ? "op " + std::to_string(std::get<0>(*r))
                                        : "queue " + std::to_string(std::get<1>(*r)));
        }
      },
      asio::detached);
  io.poll();
  ASSERT_EQ(started.size(), 1u);
  tx.send(1);  // the queue wins; the operation stays in flight
  io.poll();
  started[0](42);  // both ready at once
  tx.send(2);
  io.poll();
  op.close();
  tx.close();
  io.run();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "queue 1");
  std::sort(got.begin() + 1, got.begin() + 3);
  EXPECT_EQ(got[1], "op 42");
  EXPECT_EQ(got[2], "queue 2");
  EXPECT_EQ(got[3], "closed");
  EXPECT_EQ(started.size(), 2u) << "restarted only after its result was taken";
}

// A task still waiting when its io_context is destroyed goes with it, as one waiting in a timer
// does. Its frame holds the waker it parked and the waker holds its frame: unless the context
// drops the wait, the task and all it owns (here the only receiver of a queue) live on for good.
// The second task runs on a strand made after the first wait parked, so the strand's service
// shuts down before the waits are dropped.
TEST(Select, TasksStillWaitingAreFreedWithTheirContext) {
  auto [tx, rx] = mw::unbounded_channel<int>();
  auto [qtx, qrx] = mw::unbounded_channel<int>();
  auto owned = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = owned;
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [](mw::Receiver<int> rx, std::shared_ptr<int>) -> asio::awaitable<void> {
          mw::Notify never;
          co_await mw::select(rx, never);
        }(std::move(rx), std::move(owned)),
        asio::detached);
    io.poll();
    asio::co_spawn(
        asio::make_strand(io),
        [](mw::Receiver<int> rx) -> asio::awaitable<void> { co_await rx.recv(); }(std::move(qrx)),
        asio::detached);
    io.poll();
    ASSERT_FALSE(watch.expired()) << "the task is parked, not finished";
    ASSERT_FALSE(tx.is_closed());
    ASSERT_FALSE(qtx.is_closed());
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(qtx.is_closed()) << "the task on the strand";
  // Stops here when the task lives on: a send would wake it into the destroyed context.
  ASSERT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1)) << "a late send finds nobody, and nothing to wake";
}

// ---- stress on a multi-thread io_context --------------------------------------------------------

constexpr int kProducers = 4;
constexpr int kPerProducer = 5000;

TEST(ChannelStress, UnboundedQueueLosesAndDuplicatesNothing) {
  asio::io_context io;
  auto [tx, rx] = mw::unbounded_channel<int>();
  std::vector<int> got;
  asio::co_spawn(
      io,
      [&got, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        while (auto v = co_await rx.recv()) got.push_back(*v);
      },
      asio::detached);
  // Producers are tasks on the same pool, plus one plain thread.
  for (int p = 0; p < kProducers - 1; ++p) {
    asio::co_spawn(
        io,
        [p, tx = tx]() -> asio::awaitable<void> {
          for (int i = 0; i < kPerProducer; ++i) {
            tx.send(p * kPerProducer + i);
            if (i % 64 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
        },
        asio::detached);
  }
  std::thread plain([tx = std::move(tx)] {
    for (int i = 0; i < kPerProducer; ++i) tx.send((kProducers - 1) * kPerProducer + i);
  });
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&] { io.run(); });
  plain.join();
  for (auto& t : pool) t.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  // Per producer in order; all present exactly once.
  std::vector<int> last(kProducers, -1);
  for (int v : got) {
    EXPECT_GT(v, last[v / kPerProducer]);
    last[v / kPerProducer] = v;
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
}

TEST(ChannelStress, BroadcastCountsEveryValueAsReceivedOrMissed) {
  asio::io_context io;
  auto tx = mw::broadcast_channel<int>(1024);
  constexpr int kReceivers = 3;
  struct Tally {
    std::vector<int> values;
    std::uint64_t missed = 0;
  };
  std::vector<Tally> tallies(kReceivers);
  for (int r = 0; r < kReceivers; ++r) {
    asio::co_spawn(
        io,
        [&t = tallies[r], rx = tx.subscribe()]() mutable -> asio::awaitable<void> {
          for (;;) {
            auto v = co_await rx.recv();
            if (v) t.values.push_back(*v);
            else if (v.error().status == RecvStatus::Lagged) t.missed += v.error().missed;
            else co_return;
          }
        },
        asio::detached);
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx] {
      for (int i = 0; i < kPerProducer; ++i) tx.send(p * kPerProducer + i);
    });
  }
  tx.close();
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&] { io.run(); });
  for (auto& t : producers) t.join();
  for (auto& t : pool) t.join();
  for (const auto& t : tallies) {
    EXPECT_EQ(t.values.size() + t.missed, static_cast<std::size_t>(kProducers * kPerProducer));
    std::vector<int> last(kProducers, -1);
    for (int v : t.values) {
      EXPECT_GT(v, last[v / kPerProducer]) << "out of order or duplicated";
      last[v / kPerProducer] = v;
    }
  }
}

}  // namespace
