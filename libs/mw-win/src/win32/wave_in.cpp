// WinMM's capture device names with the Win32 calls.
#include "mw/win/wave_in.hpp"

#include <windows.h>
#include <mmsystem.h>

#include <cstddef>

namespace mw::win {

// The layer's structure is the system's with UTF-16 units spelled char16_t.
static_assert(sizeof(WAVEINCAPSW) == sizeof(::WAVEINCAPSW));
static_assert(offsetof(WAVEINCAPSW, szPname) == offsetof(::WAVEINCAPSW, szPname));
static_assert(offsetof(WAVEINCAPSW, dwFormats) == offsetof(::WAVEINCAPSW, dwFormats));
static_assert(offsetof(WAVEINCAPSW, wChannels) == offsetof(::WAVEINCAPSW, wChannels));

UINT wave_in_get_num_devs() { return ::waveInGetNumDevs(); }

MMRESULT wave_in_get_dev_caps_w(std::uintptr_t device, WAVEINCAPSW* caps, UINT size) {
  if (size != sizeof(WAVEINCAPSW)) return mmsyserr_invalparam;
  return ::waveInGetDevCapsW(device, reinterpret_cast<::WAVEINCAPSW*>(caps), sizeof(::WAVEINCAPSW));
}

}  // namespace mw::win
