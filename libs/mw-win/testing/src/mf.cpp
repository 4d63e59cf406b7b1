#include "mw/win/testing/mf.hpp"

#include "machine.hpp"
#include "mf_internal.hpp"

namespace mw::win::testing {

void fail_attribute_key(const GUID& key, HRESULT code) {
  detail::current_machine()->media_foundation.with([&](MediaFoundationState& s) {
    s.failing_key = key;
    s.failing_code = code;
  });
}

void set_mf_system_time(std::optional<LONGLONG> time) {
  detail::current_machine()->media_foundation.with([&](MediaFoundationState& s) { s.pinned_time = time; });
}

MfStartupRecord mf_startup_record() {
  return detail::process_record().mf_startup.with([](ProcessRecord::MfStartup& r) {
    return MfStartupRecord{r.calls, r.version, r.flags};
  });
}

std::vector<std::pair<UINT32, std::string>> sensor_profile_filters(IMFSensorProfile* profile) {
  return detail::sensor_profile_filters(profile);
}

std::vector<VirtualCameraRecord> virtual_cameras() {
  return detail::current_machine()->media_foundation.with([](MediaFoundationState& s) {
    std::vector<VirtualCameraRecord> out;
    for (const auto& c : s.cameras) {
      out.push_back({c.friendly_name, c.source_id, c.lifetime, c.access, c.started, c.removed, c.shut_down});
    }
    return out;
  });
}

}  // namespace mw::win::testing
