// The sensor-profile calls, looked up at run time: importing them would keep the library from
// loading on a system without mfsensorgroup.dll.
#include "mw/win/mf.hpp"

namespace mw::win {
namespace {

template <class Fn>
Fn sensor_group_entry(const char* name) {
  static HMODULE module = ::LoadLibraryW(L"mfsensorgroup.dll");
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

HRESULT MFCreateSensorProfile(REFGUID profile_type, UINT32 profile_index, LPCWSTR constraints,
                              IMFSensorProfile** profile) {
  using Fn = HRESULT(WINAPI*)(REFGUID, UINT32, LPCWSTR, IMFSensorProfile**);
  static Fn fn = sensor_group_entry<Fn>("MFCreateSensorProfile");
  if (!fn) return hresult_from_win32(error_proc_not_found);
  return fn(profile_type, profile_index, constraints, profile);
}

HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection) {
  using Fn = HRESULT(WINAPI*)(IMFSensorProfileCollection**);
  static Fn fn = sensor_group_entry<Fn>("MFCreateSensorProfileCollection");
  if (!fn) return hresult_from_win32(error_proc_not_found);
  return fn(collection);
}

}  // namespace mw::win
