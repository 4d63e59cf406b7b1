// The Windows Runtime's strings and the implicit apartment, looked up in combase.dll at run
// time (Windows 8 and later have them; a system without them still loads the program). No
// runtime class is activated on this side yet (see mw/win/winrt.hpp).
#include "mw/win/winrt.hpp"

#include "system_dll.hpp"
#include "wide.hpp"

namespace mw::win {
namespace {

template <class Fn>
Fn combase_entry(const char* name) {
  return detail::system_entry<Fn>(L"combase.dll", name);
}

}  // namespace

HRESULT WindowsCreateString(const char16_t* source, UINT32 length, HSTRING* string) {
  using Fn = HRESULT(WINAPI*)(const wchar_t*, UINT32, HSTRING*);
  static const Fn fn = combase_entry<Fn>("WindowsCreateString");
  if (!fn) return hresult_from_win32(error_proc_not_found);
  return fn(detail::w(source), length, string);
}

HRESULT WindowsDeleteString(HSTRING string) {
  using Fn = HRESULT(WINAPI*)(HSTRING);
  static const Fn fn = combase_entry<Fn>("WindowsDeleteString");
  if (!fn) return hresult_from_win32(error_proc_not_found);
  return fn(string);
}

const char16_t* WindowsGetStringRawBuffer(HSTRING string, UINT32* length) {
  using Fn = const wchar_t*(WINAPI*)(HSTRING, UINT32*);
  static const Fn fn = combase_entry<Fn>("WindowsGetStringRawBuffer");
  if (!fn) {
    // As for a null string: no units.
    if (length) *length = 0;
    return u"";
  }
  return reinterpret_cast<const char16_t*>(fn(string, length));
}

HRESULT RoGetActivationFactory(HSTRING, refiid, void** factory) {
  if (factory) *factory = nullptr;
  return regdb_e_classnotreg;
}

HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) {
  using Fn = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE*);
  static const Fn fn = combase_entry<Fn>("CoIncrementMTAUsage");
  if (!fn) return hresult_from_win32(error_proc_not_found);
  return fn(cookie);
}

HRESULT CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie) {
  using Fn = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE);
  static const Fn fn = combase_entry<Fn>("CoDecrementMTAUsage");
  if (!fn) return hresult_from_win32(error_proc_not_found);
  return fn(cookie);
}

}  // namespace mw::win
