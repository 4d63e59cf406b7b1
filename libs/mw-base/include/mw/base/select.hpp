// Waiting on several sources at once.
//
//   auto r = co_await mw::select(tick, status_rx, events_rx, commands_rx, ctrl_c);
//   if (!r) ...                      // every source is closed
//   switch (r->index()) { case 0: use std::get<0>(*r); ... }
//
// select() returns the value of the first source that is ready, as a std::variant with one
// alternative per source (in argument order, so equal types are told apart by index). When
// several are ready it starts looking at a random source each time, so a busy source cannot
// starve the others. A closed source is switched off and skipped; when every source is closed
// the result is AllClosed. Only the returned value is taken: the other sources keep theirs for
// the next call, and a cancelled select takes nothing.
//
// A source is any object with
//   using select_value = V;
//   std::expected<V, RecvStatus> select_poll();        // take a ready value; Empty or Closed
//   void select_register(const std::shared_ptr<Waker>&); // fire the waker when that may change
// Channel receivers, WatchReceiver, Notify, Interval, OpSource and SignalSource are sources;
// report_close() turns a source's closing into a value for tasks that must act on it.
#pragma once

#include "mw/base/channel.hpp"
#include "mw/base/waker.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace mw {

template <typename S>
concept SelectSource = requires(S& s, const std::shared_ptr<Waker>& w) {
  typename S::select_value;
  { s.select_poll() } -> std::same_as<std::expected<typename S::select_value, RecvStatus>>;
  s.select_register(w);
};

struct AllClosed {
  friend bool operator==(AllClosed, AllClosed) = default;
};

template <typename... S>
using SelectResult =
    std::expected<std::variant<typename std::remove_cvref_t<S>::select_value...>, AllClosed>;

namespace select_detail {

// A random index below n, from a per-thread generator (fairness only, not secrecy).
std::size_t random_start(std::size_t n);

template <typename Result, typename Tuple, std::size_t... I>
std::optional<Result> poll_round(Tuple& sources, std::array<bool, sizeof...(I)>& closed,
                                 std::size_t start, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  std::optional<Result> out;
  auto poll_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    if (closed[K]) return;
    auto r = std::get<K>(sources).select_poll();
    if (r) out.emplace(std::in_place_index<K>, std::move(*r));
    else if (r.error() == RecvStatus::Closed) closed[K] = true;
  };
  for (std::size_t k = 0; k < n && !out; ++k) {
    const std::size_t i = (start + k) % n;
    (void)((i == I ? (poll_one(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  }
  return out;
}

}  // namespace select_detail

template <typename... S>
  requires(sizeof...(S) > 0 && (SelectSource<std::remove_cvref_t<S>> && ...))
boost::asio::awaitable<SelectResult<S...>> select(S&&... sources) {
  using Value = std::variant<typename std::remove_cvref_t<S>::select_value...>;
  constexpr std::size_t n = sizeof...(S);
  constexpr auto seq = std::index_sequence_for<S...>{};
  auto refs = std::tie(sources...);
  std::array<bool, n> closed{};
  auto all_closed = [&] {
    for (bool c : closed)
      if (!c) return false;
    return true;
  };

  for (;;) {
    if (auto v = select_detail::poll_round<Value>(refs, closed, select_detail::random_start(n), seq))
      co_return std::move(*v);
    if (all_closed()) co_return std::unexpected(AllClosed{});
    // Register first, then look again: whatever arrives after the look fires the waker.
    auto w = Waker::create();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((closed[I] ? void() : std::get<I>(refs).select_register(w)), ...);
    }(seq);
    if (auto v = select_detail::poll_round<Value>(refs, closed, select_detail::random_start(n), seq))
      co_return std::move(*v);
    if (all_closed()) co_return std::unexpected(AllClosed{});
    co_await w->async_wait(boost::asio::use_awaitable);
  }
}

// Makes the closing of `source` an event instead of silently switching it off: select()
// delivers nullopt once when it closes (then the source is off). For a task that must end when
// one particular input goes away. Keep the adaptor across select() calls, or the closing is
// reported again by each new one.
template <SelectSource S>
class ReportClose {
 public:
  using select_value = std::optional<typename S::select_value>;

  explicit ReportClose(S& source) : source_(&source) {}

  std::expected<select_value, RecvStatus> select_poll() {
    using Out = std::expected<select_value, RecvStatus>;
    if (reported_) return Out(std::unexpect, RecvStatus::Closed);
    auto r = source_->select_poll();
    if (r) return Out(std::in_place, std::move(*r));
    if (r.error() != RecvStatus::Closed) return Out(std::unexpect, r.error());
    reported_ = true;
    return Out(std::in_place, std::nullopt);
  }
  void select_register(const std::shared_ptr<Waker>& w) {
    if (!reported_) source_->select_register(w);
  }

 private:
  S* source_;
  bool reported_ = false;
};

template <SelectSource S>
ReportClose<S> report_close(S& source) {
  return ReportClose<S>(source);
}

// Turns a repeatable asynchronous operation into a source: the operation is started when a
// select needs it and stays in flight when another source wins, so its result is never lost
// (unlike racing a read against a channel with cancellation). `start` receives a Done callback
// and must arrange for it to be called once with the result; Done may be called from any
// thread. The owner must keep whatever the operation uses alive until it completes.
template <typename R>
class OpSource {
  struct State {
    std::mutex mutex;
    std::optional<R> result;
    bool running = false;
    bool closed = false;
    WakerList wakers;
  };

 public:
  using select_value = R;

  class Done {
   public:
    void operator()(R r) const {
      std::vector<std::weak_ptr<Waker>> wake;
      {
        std::lock_guard lock(state_->mutex);
        state_->running = false;
        state_->result.emplace(std::move(r));
        wake = state_->wakers.take();
      }
      WakerList::wake(std::move(wake));
    }

   private:
    friend class OpSource;
    explicit Done(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  explicit OpSource(std::function<void(Done)> start)
      : start_(std::move(start)), state_(std::make_shared<State>()) {}
  OpSource(const OpSource&) = delete;
  OpSource& operator=(const OpSource&) = delete;
  OpSource(OpSource&&) noexcept = default;
  OpSource& operator=(OpSource&&) noexcept = default;

  // Switches the source off: select() skips it from now on.
  void close() {
    std::vector<std::weak_ptr<Waker>> wake;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      wake = state_->wakers.take();
    }
    WakerList::wake(std::move(wake));
  }

  // Waits for the next result on its own.
  boost::asio::awaitable<std::optional<R>> next() {
    auto r = co_await select(*this);
    if (!r) co_return std::nullopt;
    co_return std::move(std::get<0>(*r));
  }

  std::expected<R, RecvStatus> select_poll() {
    std::lock_guard lock(state_->mutex);
    if (state_->result) {
      R r = std::move(*state_->result);
      state_->result.reset();
      return r;
    }
    return std::unexpected(state_->closed ? RecvStatus::Closed : RecvStatus::Empty);
  }

  void select_register(const std::shared_ptr<Waker>& w) {
    bool start = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->result || state_->closed) {
        w->notify();
        return;
      }
      state_->wakers.add(w);
      if (!state_->running) start = state_->running = true;
    }
    if (start) start_(Done(state_));
  }

 private:
  std::function<void(Done)> start_;
  std::shared_ptr<State> state_;
};

// Signals (Ctrl+C is SIGINT) as a source. The signals are caught for the object's lifetime;
// one that arrives while nobody selects is kept until the next select.
class SignalSource {
 public:
  using select_value = int;

  SignalSource(const boost::asio::any_io_executor& ex, std::initializer_list<int> signals);
  ~SignalSource();
  SignalSource(const SignalSource&) = delete;
  SignalSource& operator=(const SignalSource&) = delete;

  std::expected<int, RecvStatus> select_poll() { return op_.select_poll(); }
  void select_register(const std::shared_ptr<Waker>& w) { op_.select_register(w); }

 private:
  std::unique_ptr<boost::asio::signal_set> set_;
  OpSource<int> op_;
};

}  // namespace mw
