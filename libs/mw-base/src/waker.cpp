#include "mw/base/waker.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace mw {

namespace {

// What a parked wait is dropped with: takes the handler out of its waker without running it.
using TakeParked = Waker::Handler (*)(Waker&);

// The waits parked on one execution context. When a context shuts down, Asio destroys the
// handlers of its own pending operations, and with them the coroutines waiting in a timer or a
// read. A handler parked in a Waker is out of its sight: without this service a task still
// waiting in select() when its io_context is destroyed would never be freed, because its frame
// holds the waker and the waker holds its frame.
class ParkedWaits : public boost::asio::execution_context::service {
 public:
  inline static boost::asio::execution_context::id id;

  explicit ParkedWaits(boost::asio::execution_context& ctx) : service(ctx) {}

  // False once the context has shut down: nothing will ever run the wait, so the caller drops it.
  bool add(const std::shared_ptr<Waker>& w, TakeParked take) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    // Fired and finished wakers expire within their select(); forget them now and then.
    if (parked_.size() >= 8 && parked_.size() == parked_.capacity())
      std::erase_if(parked_, [](const Parked& p) { return p.waker.expired(); });
    parked_.push_back({w, take});
    return true;
  }

 private:
  struct Parked {
    std::weak_ptr<Waker> waker;
    TakeParked take;
  };

  void shutdown() override {
    std::vector<Parked> parked;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      parked.swap(parked_);
    }
    for (auto& p : parked) {
      if (auto w = p.waker.lock()) {
        // Destroyed while `w` is still held: the frame lets go of its waker, then we do.
        (void)p.take(*w);
      }
    }
  }

  std::mutex mutex_;
  bool shut_down_ = false;
  std::vector<Parked> parked_;
};

// Note: Boost 1.81's any_completion_handler move assignment recurses (it re-wraps the handler
// in itself); handlers are only ever moved by construction or swap() here.

// Completions always go through the waiting task's executor, never inline from notify(): the
// notifier may be a plain thread or may hold locks of its own.
void complete(const boost::asio::any_io_executor& ex, Waker::Handler handler,
              boost::system::error_code ec) {
  boost::asio::post(ex, boost::asio::append(std::move(handler), ec));
}

}  // namespace

void Waker::notify() {
  Handler h;
  boost::asio::any_io_executor ex;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    h.swap(handler_);
    ex = std::move(executor_);
  }
  if (h) complete(ex, std::move(h), {});
}

bool Waker::notified() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void Waker::start_wait(boost::asio::any_io_executor ex, Handler handler) {
  // Once the handler is parked, notify() on another thread may run it at once, and the woken
  // task may drop its waker and free the frame whose initiation holds the only other reference:
  // everything needed after parking is taken before it (a reference that keeps this waker, and
  // the context, which outlives its tasks).
  const std::shared_ptr<Waker> self = shared_from_this();
  auto& context = boost::asio::query(
      ex, boost::asio::execution::context_as_t<boost::asio::execution_context&>());
  bool parked = false;
  {
    std::lock_guard lock(mutex_);
    if (!fired_) {
      auto slot = handler.get_cancellation_slot();
      if (slot.is_connected()) {
        slot.assign([weak = weak_from_this()](boost::asio::cancellation_type) {
          if (auto waker = weak.lock()) waker->cancel_wait();
        });
      }
      handler_.swap(handler);
      executor_ = ex;
      parked = true;
    }
  }
  if (!parked) {
    complete(ex, std::move(handler), {});
    return;
  }
  // A wait that is never notified must still end with its context (see ParkedWaits).
  const TakeParked take = [](Waker& w) {
    Handler h;
    std::lock_guard lock(w.mutex_);
    h.swap(w.handler_);
    w.executor_ = boost::asio::any_io_executor();
    return h;
  };
  if (!boost::asio::use_service<ParkedWaits>(context).add(self, take)) (void)take(*self);
}

void Waker::cancel_wait() {
  Handler h;
  boost::asio::any_io_executor ex;
  {
    std::lock_guard lock(mutex_);
    h.swap(handler_);
    ex = std::move(executor_);
  }
  if (h) complete(ex, std::move(h), boost::asio::error::operation_aborted);
}

boost::asio::awaitable<void> Waker::wait() { co_await async_wait(boost::asio::use_awaitable); }

void WakerList::add(const std::shared_ptr<Waker>& w) {
  // Wakers of tasks that went on (a select that took another source) expire; drop them now and
  // then so a quiet channel does not collect them without bound.
  if (wakers_.size() >= 8 && wakers_.size() == wakers_.capacity()) {
    std::erase_if(wakers_, [](const std::weak_ptr<Waker>& x) { return x.expired(); });
  }
  wakers_.push_back(w);
}

void WakerList::wake(std::vector<std::weak_ptr<Waker>>&& wakers) {
  for (auto& weak : wakers) {
    if (auto w = weak.lock()) w->notify();
  }
}

}  // namespace mw
