#include "mw/win/wave_in.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "machine.hpp"
#include "mw/win/environment.hpp"
#include "private_files.hpp"
#include "utf16.hpp"

namespace mw::win {

namespace {

struct CaptureDevice {
  std::u16string name;
  MMRESULT caps_error = mmsyserr_noerror;
};

std::vector<CaptureDevice> capture_devices() {
  std::vector<CaptureDevice> out;
  auto text = detail::read_whole_file(stand_in_root() / "audio.json");
  if (!text) return out;
  try {
    const auto doc = nlohmann::json::parse(*text);
    for (const auto& d : doc.value("captureDevices", nlohmann::json::array())) {
      CaptureDevice dev;
      if (d.contains("units")) {
        for (const auto& u : d["units"]) dev.name.push_back(static_cast<char16_t>(u.template get<std::uint16_t>()));
      } else {
        dev.name = detail::utf8_to_utf16_lossy(d.value("name", std::string()));
      }
      dev.caps_error = d.value("capsError", mmsyserr_noerror);
      out.push_back(std::move(dev));
    }
  } catch (const nlohmann::json::exception&) {
    out.clear();
  }
  return out;
}

}  // namespace

UINT wave_in_get_num_devs() {
  if (detail::enter_call("waveInGetNumDevs")) return 0;
  return static_cast<UINT>(capture_devices().size());
}

MMRESULT wave_in_get_dev_caps_w(std::uintptr_t device, WAVEINCAPSW* caps, UINT size) {
  if (auto code = detail::enter_call("waveInGetDevCapsW")) return *code;
  if (!caps || size != sizeof(WAVEINCAPSW)) return mmsyserr_invalparam;
  const auto devices = capture_devices();
  if (device >= devices.size()) return mmsyserr_baddeviceid;
  const CaptureDevice& d = devices[device];
  if (d.caps_error != mmsyserr_noerror) return d.caps_error;
  *caps = WAVEINCAPSW{};
  caps->wChannels = 1;
  const std::size_t n = std::min<std::size_t>(d.name.size(), 31);
  std::copy_n(d.name.begin(), n, caps->szPname);
  return mmsyserr_noerror;
}

}  // namespace mw::win
