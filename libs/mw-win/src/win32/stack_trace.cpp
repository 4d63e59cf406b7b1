#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "mw/win/stack_trace.hpp"

namespace mw::win {

std::vector<std::string> capture_stack_back_trace(unsigned frames_to_skip, unsigned frames_to_capture) {
  // Older systems take at most 62 frames in one call.
  std::vector<void*> frames(std::min(frames_to_capture, 62u));
  // Frame 0 is this function's own.
  const USHORT n = ::RtlCaptureStackBackTrace(frames_to_skip + 1, static_cast<DWORD>(frames.size()),
                                              frames.data(), nullptr);
  std::vector<std::string> out;
  for (USHORT i = 0; i < n; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = {};
    char text[MAX_PATH * 3 + 32];
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(frames[i]), &module) &&
        ::GetModuleFileNameW(module, name, MAX_PATH) != 0) {
      const std::u8string file = std::filesystem::path(name).filename().u8string();
      std::snprintf(text, sizeof text, "%.*s+0x%llx", static_cast<int>(file.size()),
                    reinterpret_cast<const char*>(file.data()),
                    static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(module)));
    } else {
      std::snprintf(text, sizeof text, "0x%llx (no module)", static_cast<unsigned long long>(address));
    }
    out.emplace_back(text);
  }
  return out;
}

}  // namespace mw::win
