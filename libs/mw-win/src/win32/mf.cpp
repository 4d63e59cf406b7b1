// The sensor-profile and virtual-camera calls, looked up at run time: importing them would keep
// the library from loading on a system without mfsensorgroup.dll.
#include "mw/win/mf.hpp"

#include "system_dll.hpp"

namespace mw::win {
namespace {

template <class Fn>
Fn sensor_group_entry(const char* name) {
  return detail::system_entry<Fn>(L"mfsensorgroup.dll", name);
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

HRESULT MFIsVirtualCameraTypeSupported(__MFVirtualCameraType type, BOOL* supported) {
  using Fn = HRESULT(WINAPI*)(__MFVirtualCameraType, BOOL*);
  static const Fn fn = sensor_group_entry<Fn>("MFIsVirtualCameraTypeSupported");
  if (!fn) return hresult_from_win32(error_proc_not_found);
  return fn(type, supported);
}

HRESULT MFCreateVirtualCamera(__MFVirtualCameraType type, __MFVirtualCameraLifetime lifetime,
                              __MFVirtualCameraAccess access, const char16_t* friendly_name,
                              const char16_t* source_id, const GUID* categories, ULONG category_count,
                              IMFVirtualCamera** camera) {
  using Fn = HRESULT(WINAPI*)(__MFVirtualCameraType, __MFVirtualCameraLifetime, __MFVirtualCameraAccess, LPCWSTR,
                              LPCWSTR, const GUID*, ULONG, IMFVirtualCamera**);
  static const Fn fn = sensor_group_entry<Fn>("MFCreateVirtualCamera");
  if (!fn) {
    if (camera) *camera = nullptr;
    return hresult_from_win32(error_proc_not_found);
  }
  return fn(type, lifetime, access, reinterpret_cast<LPCWSTR>(friendly_name), reinterpret_cast<LPCWSTR>(source_id),
            categories, category_count, camera);
}

}  // namespace mw::win
