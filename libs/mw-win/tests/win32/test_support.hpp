// Shared by the Windows side's tests: a scratch folder and UTF-16 texts for the layer's calls.
#pragma once

#include <filesystem>
#include <string>

#include "mw/win/environment.hpp"
#include "mw/win/process.hpp"

namespace mw::win::test {

inline std::u16string u16(const std::wstring& text) { return {text.begin(), text.end()}; }

// A folder of its own under the temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = *get_temp_path() / (L"mw-win32-" + std::to_wstring(get_current_process_id()) + L"-" +
                                std::to_wstring(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

}  // namespace mw::win::test
