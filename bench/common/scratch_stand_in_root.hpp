// A stand-in root of the benchmark's own for as long as it lives, so no desktop.json (or other
// stand-in state) of the machine's user joins the simulated desktop.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace mw::bench {

class ScratchStandInRoot {
 public:
  explicit ScratchStandInRoot(std::string_view name)
      : root_(std::filesystem::temp_directory_path() /
              (std::string(name) + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root_);
    ::setenv("MW_WIN_ROOT", root_.c_str(), 1);
  }
  ~ScratchStandInRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScratchStandInRoot(const ScratchStandInRoot&) = delete;
  ScratchStandInRoot& operator=(const ScratchStandInRoot&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace mw::bench
