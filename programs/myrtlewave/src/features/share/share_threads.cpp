#include "share_threads.hpp"

#include <pthread.h>


namespace mw::app {

void ShareThreads::name_this_thread(const std::string& name) {
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void ShareThreads::finished() {
  std::lock_guard lock(mutex_);
  --running_;
  ended_.notify_all();
}

void ShareThreads::stop_and_join(std::chrono::milliseconds grace) {
  if (grace.count() > 0) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, grace, [&] { return running_ == 0; });
  }
  const auto self = std::this_thread::get_id();
  for (;;) {
    std::vector<std::jthread> taken;
    {
      std::lock_guard lock(mutex_);
      std::vector<std::jthread> kept;
      for (auto& t : threads_) (t.get_id() == self ? kept : taken).push_back(std::move(t));
      threads_ = std::move(kept);
    }
    if (taken.empty()) return;
    for (auto& t : taken) t.request_stop();
    for (auto& t : taken) t.join();
  }
}

std::size_t ShareThreads::size() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds period) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  (void)never.wait_for(lock, stop, period, [] { return false; });
  return stop.stop_requested();
}

}  // namespace mw::app
