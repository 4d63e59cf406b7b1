#include "mw/app/platform_thread.hpp"

#include "mw/app/log_file.hpp"

namespace mw::app {

PlatformThread::PlatformThread() : thread_([this] { run(); }) {}

PlatformThread::~PlatformThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void PlatformThread::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void PlatformThread::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping still drains the queue: a release posted by the shutdown must reach the
      // platform before the thread (and with it the thread's state) goes.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    run_guarded([&job] { job(); });
  }
}

}  // namespace mw::app
