// Media Foundation scripts and records.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mw/win/mf.hpp"

namespace mw::win::testing {

// Makes every setter of an attribute store (any store, event, type, descriptor or sample)
// fail with `code` for `key`; guid_null clears it.
void fail_attribute_key(const GUID& key, HRESULT code);
// Pins MFGetSystemTime to `time` (nullopt: the real clock again).
void set_mf_system_time(std::optional<LONGLONG> time);

// Whether MFStartup was called in this process, and with what. A process record rather than a
// machine's: the code under test starts Media Foundation once per process, whatever machine a
// later test makes.
struct MfStartupRecord {
  std::size_t calls = 0;
  ULONG version = 0;
  DWORD flags = 0;
};
MfStartupRecord mf_startup_record();

// The filters added to a sensor profile of this layer, by stream, as UTF-8.
std::vector<std::pair<UINT32, std::string>> sensor_profile_filters(IMFSensorProfile* profile);

// Virtual cameras made on the current machine and what was done with them.
struct VirtualCameraRecord {
  std::string friendly_name;
  std::string source_id;
  __MFVirtualCameraLifetime lifetime{};
  __MFVirtualCameraAccess access{};
  bool started = false;
  bool removed = false;
  bool shut_down = false;
};
std::vector<VirtualCameraRecord> virtual_cameras();

}  // namespace mw::win::testing
