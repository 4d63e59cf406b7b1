// Shared by the Windows side's tests: a scratch folder and UTF-16 texts for the layer's calls.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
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

// Puts the calling thread on a desktop of the tests' own, once, before it makes its first
// window: nothing the tests open shows on the user's screen. Wine draws a desktop through the
// display driver its registry names when the desktop starts; the tests ask for its null driver
// for that one start (and put the setting back), so they need no display. Whether it worked.
inline bool use_test_desktop() {
  static const bool ready = [] {
    const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    constexpr const wchar_t* kKey = L"Software\\Wine\\Drivers";
    std::optional<std::wstring> previous;
    if (wine) {
      wchar_t value[256]{};
      DWORD size = sizeof value;
      if (::RegGetValueW(HKEY_CURRENT_USER, kKey, L"Graphics", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS)
        previous = value;
      ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Graphics", REG_SZ, L"null", sizeof L"null");
    }
    HDESK desktop = ::CreateDesktopW(L"mw-win32-tests", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    const bool switched = desktop != nullptr && ::SetThreadDesktop(desktop);
    // The desktop's window, and with it its driver, comes with the first call that needs it.
    const bool started = switched && ::GetDesktopWindow() != nullptr;
    if (wine) {
      if (previous)
        ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Graphics", REG_SZ, previous->c_str(),
                          static_cast<DWORD>((previous->size() + 1) * sizeof(wchar_t)));
      else
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"Graphics");
    }
    return started;
  }();
  return ready;
}

}  // namespace mw::win::test
