// WinMM's capture device names (waveInGetNumDevs, waveInGetDevCapsW).
//
// On this platform the capture devices are what the audio fixture `audio.json` in the stand-in
// root lists under "captureDevices", read again on every call so that a test or a process test
// can change them while a program runs:
//
//   {"captureDevices": [{"name": "Myrtlewave Microphone"},
//                       {"name": "Broken", "capsError": 2},
//                       {"units": [55296, 65, 66]}]}
//
// "name" is UTF-8 and is cut to 31 UTF-16 units, as the caps structure holds; "units" gives the
// UTF-16 units as they are (unpaired surrogates included); "capsError" makes the caps call of
// that device fail with that MMRESULT. A missing or broken fixture means no capture device.
#pragma once

#include <cstdint>

#include "mw/win/error.hpp"

namespace mw::win {

using UINT = std::uint32_t;
using MMRESULT = UINT;

inline constexpr MMRESULT mmsyserr_noerror = 0;
inline constexpr MMRESULT mmsyserr_baddeviceid = 2;
inline constexpr MMRESULT mmsyserr_invalparam = 11;

// WAVEINCAPSW, 80 bytes.
struct WAVEINCAPSW {
  std::uint16_t wMid = 0;
  std::uint16_t wPid = 0;
  UINT vDriverVersion = 0;
  char16_t szPname[32] = {};
  DWORD dwFormats = 0;
  std::uint16_t wChannels = 0;
  std::uint16_t wReserved1 = 0;
};
static_assert(sizeof(WAVEINCAPSW) == 80);

UINT wave_in_get_num_devs();
// `size` must be sizeof(WAVEINCAPSW); a device number past the list gives
// mmsyserr_baddeviceid.
MMRESULT wave_in_get_dev_caps_w(std::uintptr_t device, WAVEINCAPSW* caps, UINT size);

}  // namespace mw::win
