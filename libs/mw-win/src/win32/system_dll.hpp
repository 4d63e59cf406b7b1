// Internal to the Windows side: entry points looked up at run time in a system DLL, for calls
// that a supported Windows may lack (or Wine does), so that the program still loads there and
// the call answers "not available" instead.
#pragma once

#include <windows.h>

namespace mw::win::detail {

// The entry point `name` of the system DLL `dll` (searched in System32 only, never beside the
// program or in the working folder), or null when the DLL or the entry point is missing. The
// DLL stays loaded for the rest of the process.
template <class Fn>
Fn system_entry(const wchar_t* dll, const char* name) {
  HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace mw::win::detail
