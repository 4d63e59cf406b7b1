// Where the link host's lines go: status and decisions on standard output, anomalies on
// standard error, one whole line per write so that lines of different tasks never mix.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mw::link {

class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view line) = 0;  // a line feed is added
  virtual void err(std::string_view line) = 0;
};

// The process's standard output and standard error.
Console& process_console();

// Keeps the lines, for tests and for callers that want to look at what was said.
class RecordingConsole final : public Console {
 public:
  void out(std::string_view line) override {
    std::lock_guard lock(mutex_);
    out_.emplace_back(line);
  }
  void err(std::string_view line) override {
    std::lock_guard lock(mutex_);
    err_.emplace_back(line);
  }
  std::vector<std::string> out_lines() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::vector<std::string> err_lines() const {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
};

}  // namespace mw::link
