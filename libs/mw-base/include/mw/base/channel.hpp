// Channels between tasks and threads.
//
//   unbounded_channel<T>()   Sender<T> / Receiver<T>: send never waits (commands, results of
//                            worker threads).
//   bounded_channel<T>(n)    BoundedSender<T> / Receiver<T>: try_send never waits, send waits
//                            for room (a session's writer queue), send_past_capacity queues
//                            regardless (for producers that set their own pace).
//   watch_channel<T>(v)      WatchSender<T> / WatchReceiver<T>: the latest value wins (status).
//   broadcast_channel<T>(n)  BroadcastSender<T> / BroadcastReceiver<T>: every receiver sees every
//                            value unless it falls more than n behind; then it loses the oldest
//                            and is told how many (events).
//   Notify                   one stored permit.
//
// Every operation is safe from any thread; a task waiting in recv() may be resumed on any
// thread of a multi-thread io_context. Awaiting operations honour Asio's per-operation
// cancellation (they throw operation_aborted, and nothing is taken from the channel). No lock is
// held while a task is suspended. Each end also works as a source of mw::select (select.hpp).
//
// Closing: a queue is closed for its receivers when every sender is gone (the receiver first
// drains what is queued) and for its senders when every receiver is gone (sending then fails
// and what was queued is dropped). Ends are closed by destroying them or by close().
#pragma once

#include "mw/base/clock.hpp"
#include "mw/base/waker.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace mw {

enum class SendStatus { Ok, Full, Closed };

// Why a non-waiting receive gave no value. Lagged is used by broadcast receivers only.
enum class RecvStatus { Empty, Closed, Timeout, Lagged };

// A broadcast receive that gave no value: Closed, Empty (try_recv), or Lagged with the number
// of values that were lost.
struct BroadcastError {
  RecvStatus status = RecvStatus::Closed;
  std::uint64_t missed = 0;
  friend bool operator==(const BroadcastError&, const BroadcastError&) = default;
};

namespace channel_detail {

// How many live ends each side of a channel has, kept by every core under its one mutex.
// A channel starts with one sender; a queue or watch also with its one receiver, a broadcast
// with none until someone subscribes.
struct EndCounts {
  explicit EndCounts(std::size_t first_receivers) : receivers(first_receivers) {}

  mutable std::mutex mutex;
  std::size_t senders = 1;
  std::size_t receivers;

  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }
  void add_receiver() {
    std::lock_guard lock(mutex);
    ++receivers;
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(mutex);
    return receivers;
  }

 protected:
  // Counts a sender out. The last one closes the channel for its receivers, so whoever waits
  // in `receivers_waiting` is woken (after unlocking) to see that. True when it was the last.
  bool drop_sender_and_wake(WakerList& receivers_waiting) {
    std::vector<std::weak_ptr<Waker>> wake;
    {
      std::lock_guard lock(mutex);
      if (--senders != 0) return false;
      wake = receivers_waiting.take();
    }
    WakerList::wake(std::move(wake));
    return true;
  }
};

enum class Side { Sending, Receiving };

// One end's share in a channel core, the bookkeeping every channel handle has in common:
// a copy is another live end of the same side (the core counts it), a move hands the share
// over and leaves the source empty, and close() or destruction gives it back, so that the
// core can close the channel for the other side when the last end of this one is gone.
// The core provides add_sender/drop_sender or add_receiver/drop_receiver.
template <typename Core, Side S>
class End {
 public:
  End() = default;
  explicit End(std::shared_ptr<Core> c) noexcept : core_(std::move(c)) {}
  End(const End& o) : core_(o.core_) {
    if (!core_) return;
    if constexpr (S == Side::Sending) core_->add_sender();
    else core_->add_receiver();
  }
  End(End&&) noexcept = default;
  End& operator=(End o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~End() { close(); }

  void close() {
    auto c = std::exchange(core_, nullptr);
    if (!c) return;
    if constexpr (S == Side::Sending) c->drop_sender();
    else c->drop_receiver();
  }

  explicit operator bool() const noexcept { return core_ != nullptr; }
  Core* operator->() const noexcept { return core_.get(); }
  // The core itself, not another end: what a suspended operation holds so that the core
  // outlives it even when its end is closed or destroyed meanwhile.
  const std::shared_ptr<Core>& core() const noexcept { return core_; }

 private:
  std::shared_ptr<Core> core_;
};

template <typename Core>
using SenderEnd = End<Core, Side::Sending>;
template <typename Core>
using ReceiverEnd = End<Core, Side::Receiving>;

template <typename T>
struct QueueCore : EndCounts {
  explicit QueueCore(std::size_t cap) : EndCounts(1), capacity(cap) {}

  std::condition_variable ready;  // for receivers that block a plain thread
  std::deque<T> items;
  std::size_t capacity;  // 0: unbounded
  WakerList recv_wakers;
  WakerList send_wakers;

  // Puts `value` in unless full or closed; `value` is moved from only on Ok. When full and
  // `waker` is given, registers it for room. `past_capacity` ignores the limit.
  SendStatus push(T& value, const std::shared_ptr<Waker>* waker, bool past_capacity = false) {
    std::vector<std::weak_ptr<Waker>> wake;
    {
      std::lock_guard lock(mutex);
      if (receivers == 0) return SendStatus::Closed;
      if (!past_capacity && capacity != 0 && items.size() >= capacity) {
        if (waker) send_wakers.add(*waker);
        return SendStatus::Full;
      }
      items.push_back(std::move(value));
      wake = recv_wakers.take();
    }
    ready.notify_one();
    WakerList::wake(std::move(wake));
    return SendStatus::Ok;
  }

  // Takes the oldest value; when none, reports Closed or Empty (registering `waker` if given).
  std::expected<T, RecvStatus> pop(const std::shared_ptr<Waker>* waker) {
    std::vector<std::weak_ptr<Waker>> wake;
    std::optional<T> out;
    {
      std::lock_guard lock(mutex);
      if (items.empty()) {
        if (senders == 0) return std::unexpected(RecvStatus::Closed);
        if (waker) recv_wakers.add(*waker);
        return std::unexpected(RecvStatus::Empty);
      }
      out.emplace(std::move(items.front()));
      items.pop_front();
      if (capacity != 0) wake = send_wakers.take();
    }
    WakerList::wake(std::move(wake));
    return std::move(*out);
  }

  std::expected<T, RecvStatus> pop_blocking(std::optional<Clock::duration> timeout) {
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    std::vector<std::weak_ptr<Waker>> wake;
    std::optional<T> out;
    {
      std::unique_lock lock(mutex);
      for (;;) {
        if (!items.empty()) break;
        if (senders == 0) return std::unexpected(RecvStatus::Closed);
        const auto now = Clock::now();
        if (timeout && now >= deadline) return std::unexpected(RecvStatus::Timeout);
        if (!timeout && !testing::clock_is_simulated()) {
          ready.wait(lock);
        } else {
          // The deadline is on mw::Clock, which a test may move: wake up in slices.
          const auto left = timeout ? deadline - now : std::chrono::hours(1);
          ready.wait_for(lock, wait_slice(left));
        }
      }
      out.emplace(std::move(items.front()));
      items.pop_front();
      if (capacity != 0) wake = send_wakers.take();
    }
    WakerList::wake(std::move(wake));
    return std::move(*out);
  }

  void register_receiver(const std::shared_ptr<Waker>& w) {
    std::lock_guard lock(mutex);
    if (items.empty() && senders != 0) recv_wakers.add(w);
    else w->notify();
  }

  void drop_sender() {
    // Threads blocked in pop_blocking() wait on the condition variable, not on a waker.
    if (drop_sender_and_wake(recv_wakers)) ready.notify_all();
  }
  void drop_receiver() {
    std::vector<std::weak_ptr<Waker>> wake;
    std::deque<T> dropped;  // destroyed after unlocking
    {
      std::lock_guard lock(mutex);
      if (--receivers != 0) return;
      dropped.swap(items);
      wake = send_wakers.take();
    }
    WakerList::wake(std::move(wake));
  }
};

}  // namespace channel_detail

// ---- queues -----------------------------------------------------------------------------------

template <typename T>
class Receiver;
template <typename T>
class Sender;
template <typename T>
class BoundedSender;
template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel();
template <typename T>
std::pair<BoundedSender<T>, Receiver<T>> bounded_channel(std::size_t capacity);

// Sending end of an unbounded queue; copies are further senders.
template <typename T>
class Sender {
 public:
  Sender() = default;

  // Queues `value`; false (and the value is dropped) when every receiver is gone.
  bool send(T value) const { return end_ && end_->push(value, nullptr) == SendStatus::Ok; }
  bool is_closed() const { return !end_ || end_->receiver_count() == 0; }
  void close() { end_.close(); }

 private:
  using Core = channel_detail::QueueCore<T>;
  friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();
  explicit Sender(std::shared_ptr<Core> c) : end_(std::move(c)) {}
  channel_detail::SenderEnd<Core> end_;
};

// Sending end of a bounded queue; copies are further senders.
template <typename T>
class BoundedSender {
 public:
  BoundedSender() = default;

  // Never waits. `value` is moved from only when the result is Ok.
  SendStatus try_send(T&& value) const {
    return end_ ? end_->push(value, nullptr) : SendStatus::Closed;
  }
  SendStatus try_send(const T& value) const {
    T copy(value);
    return try_send(std::move(copy));
  }

  // Queues `value` even when the queue is full; false (value dropped) only when every receiver
  // is gone. For producers that must never wait and whose pace is their own (a supervisor's
  // status), never a peer's: the queue is not bounded against them.
  bool send_past_capacity(T value) const {
    return end_ && end_->push(value, nullptr, true) == SendStatus::Ok;
  }

  // Waits for room; false (value dropped) when every receiver is gone.
  boost::asio::awaitable<bool> send(T value) const {
    auto core = end_.core();
    if (!core) co_return false;
    for (;;) {
      auto w = Waker::create();
      switch (core->push(value, &w)) {
        case SendStatus::Ok: co_return true;
        case SendStatus::Closed: co_return false;
        case SendStatus::Full: break;
      }
      co_await w->async_wait(boost::asio::use_awaitable);
    }
  }

  bool is_closed() const { return !end_ || end_->receiver_count() == 0; }
  void close() { end_.close(); }

 private:
  using Core = channel_detail::QueueCore<T>;
  friend std::pair<BoundedSender<T>, Receiver<T>> bounded_channel<T>(std::size_t);
  explicit BoundedSender(std::shared_ptr<Core> c) : end_(std::move(c)) {}
  channel_detail::SenderEnd<Core> end_;
};

// Receiving end of either queue. Move-only; clone() adds a receiver that competes for the same
// values.
template <typename T>
class Receiver {
 public:
  using select_value = T;

  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;

  Receiver clone() const {
    Receiver r;
    r.end_ = end_;  // a copied end counts as another receiver
    return r;
  }

  // The oldest value; nullopt once every sender is gone and the queue is drained.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto core = end_.core();
    if (!core) co_return std::nullopt;
    for (;;) {
      if (auto v = core->pop(nullptr)) co_return std::move(*v);
      else if (v.error() == RecvStatus::Closed) co_return std::nullopt;
      auto w = Waker::create();
      if (auto v = core->pop(&w)) co_return std::move(*v);
      else if (v.error() == RecvStatus::Closed) co_return std::nullopt;
      co_await w->async_wait(boost::asio::use_awaitable);
    }
  }

  // Empty or Closed, without waiting.
  std::expected<T, RecvStatus> try_recv() {
    if (!end_) return std::unexpected(RecvStatus::Closed);
    return end_->pop(nullptr);
  }

  // For plain threads: blocks until a value comes, every sender is gone (Closed) or `timeout`
  // on mw::Clock has passed (Timeout).
  std::expected<T, RecvStatus> recv_blocking(std::optional<Clock::duration> timeout = {}) {
    if (!end_) return std::unexpected(RecvStatus::Closed);
    return end_->pop_blocking(timeout);
  }

  std::size_t size() const {
    if (!end_) return 0;
    std::lock_guard lock(end_->mutex);
    return end_->items.size();
  }
  void close() { end_.close(); }

  // select() interface.
  std::expected<T, RecvStatus> select_poll() { return try_recv(); }
  void select_register(const std::shared_ptr<Waker>& w) {
    if (end_) end_->register_receiver(w);
  }

 private:
  using Core = channel_detail::QueueCore<T>;
  friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();
  friend std::pair<BoundedSender<T>, Receiver<T>> bounded_channel<T>(std::size_t);
  explicit Receiver(std::shared_ptr<Core> c) : end_(std::move(c)) {}
  channel_detail::ReceiverEnd<Core> end_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto core = std::make_shared<channel_detail::QueueCore<T>>(0);
  return {Sender<T>(core), Receiver<T>(core)};
}

template <typename T>
std::pair<BoundedSender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  assert(capacity > 0);
  auto core = std::make_shared<channel_detail::QueueCore<T>>(capacity == 0 ? 1 : capacity);
  return {BoundedSender<T>(core), Receiver<T>(core)};
}

// ---- watch ------------------------------------------------------------------------------------

// A value read under the watch's lock. Keep it short-lived: never across co_await, and never
// while sending on the same watch.
template <typename T>
class WatchRef {
 public:
  WatchRef(std::unique_lock<std::mutex> lock, const T& v) : lock_(std::move(lock)), value_(&v) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  std::unique_lock<std::mutex> lock_;
  const T* value_;
};

namespace channel_detail {

template <typename T>
struct WatchCore : EndCounts {
  explicit WatchCore(T v) : EndCounts(1), value(std::move(v)) {}

  T value;
  std::uint64_t version = 0;
  WakerList wakers;

  // `f` changes the value under the lock and says whether it did.
  template <typename F>
  bool modify(F&& f) {
    std::vector<std::weak_ptr<Waker>> wake;
    {
      std::lock_guard lock(mutex);
      if (!f(value)) return false;
      ++version;
      wake = wakers.take();
    }
    WakerList::wake(std::move(wake));
    return true;
  }

  T get() const {
    std::lock_guard lock(mutex);
    return value;
  }
  WatchRef<T> borrow() const { return WatchRef<T>(std::unique_lock(mutex), value); }

  // Counts in a receiver, which starts out having seen the current value.
  std::uint64_t subscribe() {
    std::lock_guard lock(mutex);
    ++receivers;
    return version;
  }

  void drop_sender() { drop_sender_and_wake(wakers); }
  void drop_receiver() {
    std::lock_guard lock(mutex);
    --receivers;
  }
};

}  // namespace channel_detail

template <typename T>
class WatchSender;
template <typename T>
class WatchReceiver;
template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial);

// Copies are further senders.
template <typename T>
class WatchSender {
 public:
  WatchSender() = default;

  // Replaces the value and wakes the receivers; when no receiver is left the value is
  // dropped and the result is false.
  bool send(T value) const {
    if (!end_) return false;
    return end_->modify([&](T& v) {
      if (end_->receivers == 0) return false;
      v = std::move(value);
      return true;
    });
  }
  // Replaces the value whether or not anyone listens; returns the previous one.
  T send_replace(T value) const {
    assert(end_);
    end_->modify([&](T& v) {
      std::swap(v, value);
      return true;
    });
    return value;
  }
  template <typename F>
  void send_modify(F&& f) const {
    assert(end_);
    end_->modify([&](T& v) {
      f(v);
      return true;
    });
  }

  T get() const { return end_->get(); }
  WatchRef<T> borrow() const { return end_->borrow(); }

  // A new receiver that has seen the current value.
  WatchReceiver<T> subscribe() const;
  std::size_t receiver_count() const { return end_ ? end_->receiver_count() : 0; }
  void close() { end_.close(); }

 private:
  using Core = channel_detail::WatchCore<T>;
  friend std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel<T>(T);
  explicit WatchSender(std::shared_ptr<Core> c) : end_(std::move(c)) {}
  channel_detail::SenderEnd<Core> end_;
};

// Copies are independent receivers that start out having seen what the original has seen.
template <typename T>
class WatchReceiver {
 public:
  using select_value = T;

  WatchReceiver() = default;

  // Waits until a value newer than the last one seen is there and marks it seen. False when
  // there is none and every sender is gone.
  boost::asio::awaitable<bool> changed() {
    auto core = end_.core();
    if (!core) co_return false;
    for (;;) {
      auto w = Waker::create();
      switch (check(&w)) {
        case Check::Changed: co_return true;
        case Check::Closed: co_return false;
        case Check::Waiting: break;
      }
      co_await w->async_wait(boost::asio::use_awaitable);
    }
  }

  bool has_changed() const {
    std::lock_guard lock(end_->mutex);
    return end_->version != seen_;
  }
  T get() const { return end_->get(); }
  // The current value, marked seen.
  T get_and_update() {
    std::lock_guard lock(end_->mutex);
    seen_ = end_->version;
    return end_->value;
  }
  WatchRef<T> borrow() const { return end_->borrow(); }
  WatchRef<T> borrow_and_update() {
    std::unique_lock lock(end_->mutex);
    seen_ = end_->version;
    return WatchRef<T>(std::move(lock), end_->value);
  }

  // select() interface: an unseen value is ready (and marked seen); no senders is closed.
  std::expected<T, RecvStatus> select_poll() {
    std::lock_guard lock(end_->mutex);
    if (end_->version != seen_) {
      seen_ = end_->version;
      return end_->value;
    }
    if (end_->senders == 0) return std::unexpected(RecvStatus::Closed);
    return std::unexpected(RecvStatus::Empty);
  }
  void select_register(const std::shared_ptr<Waker>& w) {
    std::lock_guard lock(end_->mutex);
    if (end_->version == seen_ && end_->senders != 0) end_->wakers.add(w);
    else w->notify();
  }

 private:
  using Core = channel_detail::WatchCore<T>;
  friend class WatchSender<T>;
  friend std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel<T>(T);
  WatchReceiver(std::shared_ptr<Core> c, std::uint64_t seen) : end_(std::move(c)), seen_(seen) {}

  enum class Check { Changed, Closed, Waiting };
  Check check(const std::shared_ptr<Waker>* w) {
    std::lock_guard lock(end_->mutex);
    if (end_->version != seen_) {
      seen_ = end_->version;
      return Check::Changed;
    }
    if (end_->senders == 0) return Check::Closed;
    end_->wakers.add(*w);
    return Check::Waiting;
  }

  channel_detail::ReceiverEnd<Core> end_;
  std::uint64_t seen_ = 0;
};

template <typename T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  return WatchReceiver<T>(end_.core(), end_->subscribe());
}

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto core = std::make_shared<channel_detail::WatchCore<T>>(std::move(initial));
  return {WatchSender<T>(core), WatchReceiver<T>(core, 0)};
}

// ---- broadcast --------------------------------------------------------------------------------

namespace channel_detail {

template <typename T>
struct BroadcastCore : EndCounts {
  explicit BroadcastCore(std::size_t cap) : EndCounts(0), slots(cap) {}

  struct Slot {
    std::uint64_t seq = UINT64_MAX;
    std::size_t remaining = 0;  // receivers that still have to read it
    std::optional<T> value;
  };

  std::vector<Slot> slots;
  std::uint64_t tail = 0;  // sequence number of the next value
  WakerList wakers;

  std::uint64_t oldest() const { return tail > slots.size() ? tail - slots.size() : 0; }

  std::size_t send(T& value) {
    std::optional<T> overwritten;  // destroyed after unlocking
    std::vector<std::weak_ptr<Waker>> wake;
    std::size_t count;
    {
      std::lock_guard lock(mutex);
      count = receivers;
      if (count == 0) return 0;
      auto& slot = slots[tail % slots.size()];
      overwritten.swap(slot.value);
      slot.seq = tail;
      slot.remaining = count;
      slot.value.emplace(std::move(value));
      ++tail;
      wake = wakers.take();
    }
    WakerList::wake(std::move(wake));
    return count;
  }

  // Reads the value at `next` (advancing it), or reports Lagged/Closed/Empty.
  std::expected<T, BroadcastError> take(std::uint64_t& next, const std::shared_ptr<Waker>* w) {
    std::optional<T> last;
    std::lock_guard lock(mutex);
    if (next < oldest()) {
      const auto missed = oldest() - next;
      next = oldest();
      return std::unexpected(BroadcastError{RecvStatus::Lagged, missed});
    }
    if (next == tail) {
      if (senders == 0) return std::unexpected(BroadcastError{RecvStatus::Closed, 0});
      if (w) wakers.add(*w);
      return std::unexpected(BroadcastError{RecvStatus::Empty, 0});
    }
    auto& slot = slots[next % slots.size()];
    assert(slot.seq == next && slot.value);
    ++next;
    // The last reader takes the value instead of copying it, which also frees the slot early.
    if (--slot.remaining == 0) {
      T out(std::move(*slot.value));
      slot.value.reset();
      return out;
    }
    return T(*slot.value);
  }

  // Counts in a receiver, which starts at the next value sent; returns that position.
  std::uint64_t subscribe() {
    std::lock_guard lock(mutex);
    ++receivers;
    return tail;
  }

  void drop_sender() { drop_sender_and_wake(wakers); }

  // Counts a receiver out that has read up to `next`, and gives up its share of the values it
  // never read so their slots are freed.
  void release(std::uint64_t next) {
    std::vector<std::optional<T>> freed;  // destroyed after unlocking
    std::lock_guard lock(mutex);
    for (auto s = std::max(next, oldest()); s < tail; ++s) {
      auto& slot = slots[s % slots.size()];
      if (slot.seq == s && --slot.remaining == 0) freed.push_back(std::exchange(slot.value, {}));
    }
    --receivers;
  }
};

}  // namespace channel_detail

template <typename T>
class BroadcastSender;
template <typename T>
class BroadcastReceiver;
template <typename T>
BroadcastSender<T> broadcast_channel(std::size_t capacity);

// Sending end of a broadcast; copies are further senders. Receivers come from subscribe().
template <typename T>
class BroadcastSender {
 public:
  BroadcastSender() = default;

  // Publishes `value` to every current receiver, overwriting the oldest slot when all are in
  // use. Returns how many receivers will see it; 0 means nobody listens and it was dropped.
  std::size_t send(T value) const { return end_ ? end_->send(value) : 0; }

  // A receiver that sees the values sent from now on.
  BroadcastReceiver<T> subscribe() const;

  std::size_t receiver_count() const { return end_ ? end_->receiver_count() : 0; }
  void close() { end_.close(); }

 private:
  using Core = channel_detail::BroadcastCore<T>;
  friend BroadcastSender<T> broadcast_channel<T>(std::size_t);
  explicit BroadcastSender(std::shared_ptr<Core> c) : end_(std::move(c)) {}
  channel_detail::SenderEnd<Core> end_;
};

// Move-only. It does not use the shared end handle: leaving needs its read position, to give
// back its share of the values it never read.
template <typename T>
class BroadcastReceiver {
 public:
  // In select(), a lagging receiver is ready with the Lagged error.
  using select_value = std::expected<T, BroadcastError>;

  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver o) noexcept {
    std::swap(core_, o.core_);
    std::swap(next_, o.next_);
    return *this;
  }
  ~BroadcastReceiver() { close(); }

  // The next value; Lagged{missed} once after falling behind (then the oldest value still
  // held comes next); Closed when every sender is gone and everything was read.
  boost::asio::awaitable<std::expected<T, BroadcastError>> recv() {
    if (!core_) co_return std::unexpected(BroadcastError{RecvStatus::Closed, 0});
    for (;;) {
      auto r = core_->take(next_, nullptr);
      if (r || r.error().status != RecvStatus::Empty) co_return r;
      auto w = Waker::create();
      r = core_->take(next_, &w);
      if (r || r.error().status != RecvStatus::Empty) co_return r;
      co_await w->async_wait(boost::asio::use_awaitable);
    }
  }

  std::expected<T, BroadcastError> try_recv() {
    if (!core_) return std::unexpected(BroadcastError{RecvStatus::Closed, 0});
    return core_->take(next_, nullptr);
  }

  // A new receiver of the same broadcast starting at the newest value.
  BroadcastReceiver resubscribe() const { return BroadcastReceiver(core_, core_->subscribe()); }

  void close() {
    if (auto c = std::exchange(core_, nullptr)) c->release(next_);
  }

  // select() interface.
  std::expected<select_value, RecvStatus> select_poll() {
    auto r = try_recv();
    if (r) return select_value(std::move(*r));
    if (r.error().status == RecvStatus::Lagged) return select_value(std::unexpected(r.error()));
    return std::unexpected(r.error().status);
  }
  void select_register(const std::shared_ptr<Waker>& w) {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    if (next_ == core_->tail && core_->senders != 0) core_->wakers.add(w);
    else w->notify();
  }

 private:
  friend class BroadcastSender<T>;
  BroadcastReceiver(std::shared_ptr<channel_detail::BroadcastCore<T>> c, std::uint64_t next)
      : core_(std::move(c)), next_(next) {}
  std::shared_ptr<channel_detail::BroadcastCore<T>> core_;
  std::uint64_t next_ = 0;
};

template <typename T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
  return BroadcastReceiver<T>(end_.core(), end_->subscribe());
}

template <typename T>
BroadcastSender<T> broadcast_channel(std::size_t capacity) {
  assert(capacity > 0);
  return BroadcastSender<T>(
      std::make_shared<channel_detail::BroadcastCore<T>>(capacity == 0 ? 1 : capacity));
}

// ---- notify -----------------------------------------------------------------------------------

// Holds at most one permit: notify_one() stores it (or hands it to a waiting task), notified()
// takes it, waiting when there is none. Not movable; share it by reference or shared_ptr.
class Notify {
 public:
  using select_value = std::monostate;

  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  boost::asio::awaitable<void> notified();
  bool try_take();

  // select() interface; a Notify never closes.
  std::expected<std::monostate, RecvStatus> select_poll();
  void select_register(const std::shared_ptr<Waker>& w);

 private:
  bool take_or_register(const std::shared_ptr<Waker>* w);

  std::mutex mutex_;
  bool permit_ = false;
  WakerList wakers_;
};

}  // namespace mw
