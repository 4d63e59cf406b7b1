#include "mw/base/channel.hpp"

namespace mw {

void Notify::notify_one() {
  std::vector<std::weak_ptr<Waker>> wake;
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
    wake = wakers_.take();
  }
  // Every waiter looks; the first to lock the mutex gets the permit, the others wait again.
  WakerList::wake(std::move(wake));
}

bool Notify::take_or_register(const std::shared_ptr<Waker>* w) {
  std::lock_guard lock(mutex_);
  if (permit_) {
    permit_ = false;
    return true;
  }
  if (w) wakers_.add(*w);
  return false;
}

bool Notify::try_take() { return take_or_register(nullptr); }

boost::asio::awaitable<void> Notify::notified() {
  for (;;) {
    if (take_or_register(nullptr)) co_return;
    auto w = Waker::create();
    if (take_or_register(&w)) co_return;
    co_await w->async_wait(boost::asio::use_awaitable);
  }
}

std::expected<std::monostate, RecvStatus> Notify::select_poll() {
  if (try_take()) return std::monostate{};
  return std::unexpected(RecvStatus::Empty);
}

void Notify::select_register(const std::shared_ptr<Waker>& w) {
  std::lock_guard lock(mutex_);
  if (permit_) w->notify();
  else wakers_.add(w);
}

}  // namespace mw
