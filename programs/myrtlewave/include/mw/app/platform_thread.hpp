// The program's one thread for thread-affine platform calls. Windows keeps some state per
// calling thread (the execution state that holds the PC awake; later windows, the tray, COM
// apartments): made from whichever runtime thread the main loop happens to resume on, such
// calls would scatter that state over threads, and an "off" from one thread never clears what
// another thread asked for. Every such call goes through this thread instead.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mw::app {

namespace platform_detail {
template <typename R>
struct Completion {
  using type = void(std::exception_ptr, R);
};
template <>
struct Completion<void> {
  using type = void(std::exception_ptr);
};
}  // namespace platform_detail

class PlatformThread {
 public:
  using Job = std::move_only_function<void()>;

  PlatformThread();
  // Runs every job posted so far, then joins the thread.
  ~PlatformThread();
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  // Runs `job` on the platform thread after the jobs posted before it. A job that throws is
  // reported as a crash of that job alone; the thread goes on with the next one.
  void post(Job job);

  // Runs `f` on the platform thread; the awaiting coroutine resumes on its own executor with
  // f's result, or with f's exception rethrown.
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F&>> call(F f);

  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> PlatformThread::call(F f) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  using Signature = typename platform_detail::Completion<R>::type;
  return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
      [this](auto handler, F f) {
        // The work guard keeps the caller's runtime alive until the result is handed back.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        post([f = std::move(f), handler = std::move(handler), work = std::move(work)]() mutable {
          std::exception_ptr error;
          if constexpr (std::is_void_v<R>) {
            try {
              f();
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(work.get_executor(), [handler = std::move(handler), error]() mutable {
              std::move(handler)(error);
            });
          } else {
            std::optional<R> result;
            try {
              result.emplace(f());
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(work.get_executor(),
                       [handler = std::move(handler), error, result = std::move(result)]() mutable {
                         std::move(handler)(error, result ? std::move(*result) : R{});
                       });
          }
          work.reset();
        });
      },
      asio::use_awaitable, std::move(f));
}

}  // namespace mw::app
