#include "mw/base/waker.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace mw {
namespace {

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
  {
    std::lock_guard lock(mutex_);
    if (!fired_) {
      auto slot = handler.get_cancellation_slot();
      if (slot.is_connected()) {
        slot.assign([weak = weak_from_this()](boost::asio::cancellation_type) {
          if (auto self = weak.lock()) self->cancel_wait();
        });
      }
      handler_.swap(handler);
      executor_ = std::move(ex);
      return;
    }
  }
  complete(ex, std::move(handler), {});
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
