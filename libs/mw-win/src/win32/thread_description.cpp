#include <windows.h>

#include <string>

#include "mw/win/thread_description.hpp"

namespace mw::win {

bool set_thread_description(std::u16string_view description) {
  // Looked up at run time: a system without thread names still runs the program.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set == nullptr) return false;
  const std::wstring wide(description.begin(), description.end());
  return SUCCEEDED(set(::GetCurrentThread(), wide.c_str()));
}

}  // namespace mw::win
