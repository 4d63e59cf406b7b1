// The stand-in on a thread of its own, with its lines kept for a test or benchmark to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <pthread.h>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "mw/rendezvous_sim/sim.hpp"

namespace mw::rendezvous_sim {

class RunningSim {
 public:
  explicit RunningSim(SimOptions options = {})
      : sim_(io_, std::move(options), [this](std::string_view line) { add(line); }) {
    thread_ = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "rendezvous-sim");  // a benchmark counts its CPU by name
      io_.run();
    });
  }
  ~RunningSim() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  RunningSim(const RunningSim&) = delete;
  RunningSim& operator=(const RunningSim&) = delete;

  std::uint16_t http_port() const { return sim_.http_port(); }
  std::uint16_t relay_port() const { return sim_.relay_port(); }
  std::string base_url(std::string_view path = "/myrtlewave/rendezvous") const {
    return "http://127.0.0.1:" + std::to_string(http_port()) + std::string(path);
  }

  // The first line at or after `from` that contains `needle`, waiting up to `limit`.
  std::optional<std::string> wait_line(std::string_view needle, std::size_t from = 0,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i)
        if (lines_[i].find(needle) != std::string::npos) {
          found = lines_[i];
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void add(std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    }
    changed_.notify_all();
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  Sim sim_;
  std::thread thread_;
};

}  // namespace mw::rendezvous_sim
