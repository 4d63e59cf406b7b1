// One-shot wake-up signal between threads and Asio tasks.
//
// The channels of channel.hpp never hand a value to a sleeping task directly: a waiting task
// registers a Waker, a producer fires every registered Waker after it changed the state, and
// the woken task looks again under the channel's lock. Values therefore stay in their channel
// until someone takes them, which is what lets select() wait on many sources, and lets a wait
// be cancelled, without losing anything.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mw {

class Waker : public std::enable_shared_from_this<Waker> {
 public:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  static std::shared_ptr<Waker> create() { return std::shared_ptr<Waker>(new Waker()); }

  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Fires the waker; any thread, any number of times (only the first counts).
  void notify();
  bool notified() const;

  // Completes (on the waiting task's executor) once the waker has fired, at once when it has
  // fired already. Supports per-operation cancellation: a cancelled wait completes with
  // operation_aborted. One wait at a time.
  template <typename Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared_from_this()](auto handler) {
          // Kept apart from the type-erased handler because completions must be posted
          // (never run inline in the notifier), which needs a never-blocking executor.
          boost::asio::any_io_executor ex =
              boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          self->start_wait(std::move(ex), Handler(std::move(handler)));
        },
        token);
  }

  // co_await form; throws boost::system::system_error when cancelled.
  boost::asio::awaitable<void> wait();

 private:
  Waker() = default;
  void start_wait(boost::asio::any_io_executor ex, Handler handler);
  void cancel_wait();

  mutable std::mutex mutex_;
  bool fired_ = false;
  boost::asio::any_io_executor executor_;
  Handler handler_;
};

// The wakers registered with one channel end. Not synchronised itself: the owner keeps it under
// its own lock, takes the list out with take() and fires it after unlocking.
class WakerList {
 public:
  void add(const std::shared_ptr<Waker>& w);
  std::vector<std::weak_ptr<Waker>> take() { return std::exchange(wakers_, {}); }
  bool empty() const { return wakers_.empty(); }

  static void wake(std::vector<std::weak_ptr<Waker>>&& wakers);

 private:
  std::vector<std::weak_ptr<Waker>> wakers_;
};

}  // namespace mw
