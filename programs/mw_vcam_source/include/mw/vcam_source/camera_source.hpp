// The camera media source that the camera service loads: a class factory, an activation
// object, a live source with one RGB32 video stream fed from the camera frame ring, and the
// library's diagnostic log. Everything runs inside the service's calls; there is no thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mw/win/com.hpp"
#include "mw/win/mf.hpp"

namespace mw::vcam_source {

using win::GUID;
using win::HRESULT;
using win::refiid;

// The one class the library serves.
inline constexpr GUID kSourceClassId = win::make_guid("9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A");
// Marks the activation and source attribute stores as a camera source's (value 1).
inline constexpr GUID kVirtualCameraAttribute =
    win::make_guid("F0273718-4A4D-4AC5-A15D-305EB5E90667");

// The format taken when no usable ring header shows up in time.
inline constexpr std::uint32_t kDefaultWidth = 1280;
inline constexpr std::uint32_t kDefaultHeight = 720;
inline constexpr std::uint32_t kDefaultFps = 30;

// ---- log ------------------------------------------------------------------------------------

// Appends "[pid N] text" to the file named by MWVCAM_LOG, read once at the first call; does
// nothing when unset or empty. Never fails.
void vcam_log(std::string_view text);
// Value forms of log lines.
std::string hr_text(HRESULT hr);                  // 0x80040111
using win::guid_text;                             // 9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A
inline const char* bool_text(bool b) { return b ? "true" : "false"; }

// The log switch itself, so its once-only rule can be tested on a fresh instance.
class LogSwitch {
 public:
  void write(std::string_view text);
  // The path decided at the first write (nullopt: logging off or not decided yet).
  std::optional<std::filesystem::path> path() const;

 private:
  mutable std::once_flag once_;
  std::optional<std::filesystem::path> path_;
};

// ---- start-up and the build -----------------------------------------------------------------

// MFStartup(mf_version, mfstartup_lite) once per process; its result is ignored.
void ensure_mf_started();

// How long a build waits for a usable ring header, and how often it looks.
struct BuildTiming {
  std::chrono::milliseconds wait{1200};
  std::chrono::milliseconds poll{40};
};
void set_build_timing(BuildTiming timing);  // for tests
BuildTiming build_timing();

// MF_MT_AVG_BITRATE: width x height x 32 x fps, saturated at UINT32_MAX.
std::uint32_t average_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

// Sets the four device-stream attributes on `store`; logs "{label}: stream attributes
// incomplete" once when any setter failed. Never fails.
void set_stream_attributes(win::IMFAttributes* store, std::string_view label);

// Builds a complete set (activation object, source, stream) and queries the activation object
// for riid into ppv (already null).
HRESULT build_source(refiid riid, void** ppv);

// A new class factory queried for riid (the making reference is released).
HRESULT make_class_factory(refiid riid, void** ppv);

}  // namespace mw::vcam_source

// The library's exports (C linkage), declared as the system declares them.
extern "C" {
mw::win::HRESULT DllGetClassObject(mw::win::refiid rclsid, mw::win::refiid riid, void** ppv);
mw::win::HRESULT DllCanUnloadNow();
mw::win::HRESULT DllRegisterServer();
mw::win::HRESULT DllUnregisterServer();
}
