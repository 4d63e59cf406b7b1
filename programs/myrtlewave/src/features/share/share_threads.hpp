// The threads of a share, all started here: each runs with a name and a stop token, and each is
// joined by its owner, so nothing the share started can outlive it (a thread that logs through
// the main loop's output after the loop has gone is a use after free).
//
//   link-host-0, link-host-1   the host's standard output and error, line by line (link_share.cpp)
//   link-bridge-writer         the only writer of the bridge socket (link_bridge.cpp)
//   link-bridge-reader         the host's lines on the bridge (host_lines.cpp; the probe's own)
//   link-capture               capture, encode, frame lines (link_capture.cpp)
//   link-input                 the viewers' grants and input (link_input.cpp)
//   link-audio                 the PC's sound for the viewers (link_audio.cpp)
//   link-focus                 whether the focused element takes text (link_connect.cpp)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <string>
#include <system_error>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace mw::app {

class ShareThreads {
 public:
  ShareThreads() = default;
  ShareThreads(const ShareThreads&) = delete;
  ShareThreads& operator=(const ShareThreads&) = delete;
  ~ShareThreads() { stop_and_join(); }

  // Runs `body` on a new thread named `name` (the system keeps 15 characters of it). False when
  // the system cannot start a thread: that thread's work does not happen.
  template <typename Body>
  bool start(const char* name, Body&& body) {
    std::lock_guard lock(mutex_);
    try {
      threads_.emplace_back([this, name = std::string(name), body = std::forward<Body>(body)](std::stop_token stop) mutable {
        name_this_thread(name);
        body(std::move(stop));
        finished();
      });
    } catch (const std::system_error&) {
      return false;
    }
    ++running_;
    return true;
  }

  // Waits up to `grace` for the threads to end by themselves, then asks each to stop through its
  // token and joins it; threads started meanwhile are joined too. A thread that calls this (a
  // bridge thread stopping the share) is not waited for: it is on its way out, and the next
  // call joins it.
  void stop_and_join(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

  // Threads started and not yet joined.
  std::size_t size() const;

 private:
  static void name_this_thread(const std::string& name);
  void finished();

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;  // bodies that have not returned yet
  std::vector<std::jthread> threads_;
};

// Waits `period`, or less when `stop` is requested meanwhile; true when it was.
bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds period);

}  // namespace mw::app
