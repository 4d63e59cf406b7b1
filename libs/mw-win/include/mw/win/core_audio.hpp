// The Core Audio subset for capturing what the PC plays (COM start-up, the default render
// endpoint, a shared-mode loopback audio client with its capture client) and for its master
// volume.
//
// On this platform the endpoints are what the audio fixture `audio.json` in the stand-in root
// lists under "renderEndpoints", read again whenever an endpoint is looked up, so that
// rewriting the file switches or removes the default output while a program runs:
//
//   {"renderEndpoints": [{
//      "id": "{0.0.0.00000000}.{speakers}", "name": "Speakers", "default": true,
//      "mixFormat": {"tag": 65534, "channels": 6, "rate": 96000, "bits": 24,
//                    "cbSize": 22, "subFormat": "pcm"},       // or "float", or a GUID text
//      "volume": 1.0,                                         // until a program sets it
//      "source": {"tone": 440, "amplitude": 0.5},            // the desktop's sound; or
//                {"silent": true}  (packets flagged silent), {"idle": true} (no packets),
//      "loopbackWhenMuted": false,                            // a muted endpoint's loopback
//                                                             // hears silence
//      "clockPpm": 100,                                       // the device clock runs this many
//                                                             // parts per million fast (< 0: slow)
//      "stall": {"atMs": 5000, "forMs": 500}                  // a render client's first padding
//   }]}                                                       // query at or after atMs of device
//                                                             // time since Start holds its caller
//                                                             // for forMs of device time (a feeding
//                                                             // thread the machine did not run)
//
// Each endpoint may list "supportedFormats" (objects like "mixFormat"): a shared-mode render
// client initializes with the mix format or one of those, and fails with
// audclnt_e_unsupported_format otherwise (a loopback client takes any format).
//
// A render client's device consumes the frames written to it at the device clock's pace;
// what it played is recorded in the stand-in root under `audio-render/`: `<endpoint>.wav` (the
// initialized format; silence where the writer fell behind, once it first wrote) and
// `<endpoint>.jsonl`, a line per released buffer ({"frames":n,"position":p,"deviceNs":t,
// "playNs":t0,"silent":b}: its first frame's position in the played stream and the device
// time it will play at) or per underrun ({"underrun":frames,"position":p,"deviceNs":t}).
// `<endpoint>` is the endpoint id with every character other than letters and digits as '_'.
//
// A capture client delivers packets of rate / 100 frames as the device clock advances from
// Start: real time in a process, or a clock a test moves by hand (mw/win/testing/audio.hpp).
// The master volume persists in `audio-volume.json` and every change is appended to
// `audio-log.jsonl` ({"call":"SetMasterVolumeLevelScalar","endpoint":id,"level":x}). Every
// method passes the stand-in's failure gate under its own name ("IAudioClient::Initialize",
// ...), so a test can make any of them fail with any HRESULT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mw/win/com.hpp"
#include "mw/win/error.hpp"

namespace mw::win {

using BYTE = std::uint8_t;
using REFERENCE_TIME = std::int64_t;
using UINT = std::uint32_t;

inline constexpr HRESULT e_notfound = hr(0x80070490);
inline constexpr HRESULT audclnt_e_not_initialized = hr(0x88890001);
inline constexpr HRESULT audclnt_e_already_initialized = hr(0x88890002);
inline constexpr HRESULT audclnt_e_device_invalidated = hr(0x88890004);
inline constexpr HRESULT audclnt_e_not_stopped = hr(0x88890005);
inline constexpr HRESULT audclnt_e_out_of_order = hr(0x88890007);
inline constexpr HRESULT audclnt_e_invalid_size = hr(0x88890011);
inline constexpr HRESULT audclnt_e_wrong_endpoint_type = hr(0x88890003);
inline constexpr HRESULT audclnt_e_buffer_too_large = hr(0x88890006);
inline constexpr HRESULT audclnt_e_unsupported_format = hr(0x88890008);
inline constexpr HRESULT audclnt_s_buffer_empty = hr(0x08890001);

inline constexpr DWORD audclnt_streamflags_loopback = 0x00020000;
inline constexpr DWORD audclnt_bufferflags_data_discontinuity = 0x1;
inline constexpr DWORD audclnt_bufferflags_silent = 0x2;
inline constexpr std::uint16_t wave_format_pcm = 1;
inline constexpr std::uint16_t wave_format_ieee_float = 3;
inline constexpr std::uint16_t wave_format_extensible = 0xFFFE;

inline constexpr GUID ksdataformat_subtype_pcm = make_guid("00000001-0000-0010-8000-00AA00389B71");
inline constexpr GUID ksdataformat_subtype_ieee_float = make_guid("00000003-0000-0010-8000-00AA00389B71");

inline constexpr DWORD device_state_active = 0x1;

#if MW_WIN_REAL_SDK
}  // namespace mw::win
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <endpointvolume.h>
namespace mw::win {
using ::AUDCLNT_SHAREMODE;
using ::AUDCLNT_SHAREMODE_EXCLUSIVE;
using ::AUDCLNT_SHAREMODE_SHARED;
using ::EDataFlow;
using ::eAll;
using ::eCapture;
using ::eRender;
using ::ERole;
using ::eCommunications;
using ::eConsole;
using ::eMultimedia;
using ::PROPERTYKEY;
using ::WAVEFORMATEX;
using ::IAudioCaptureClient;
using ::IAudioClient;
using ::IAudioEndpointVolume;
using ::IAudioRenderClient;
using ::IMMDevice;
using ::IMMDeviceCollection;
using ::IMMDeviceEnumerator;
using ::IPropertyStore;
#else
enum EDataFlow : std::int32_t { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole : std::int32_t { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum AUDCLNT_SHAREMODE : std::int32_t { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };
#endif

#pragma pack(push, 1)
#if !MW_WIN_REAL_SDK
// WAVEFORMATEX, 18 bytes.
struct WAVEFORMATEX {
  std::uint16_t wFormatTag = 0;
  std::uint16_t nChannels = 0;
  std::uint32_t nSamplesPerSec = 0;
  std::uint32_t nAvgBytesPerSec = 0;
  std::uint16_t nBlockAlign = 0;
  std::uint16_t wBitsPerSample = 0;
  std::uint16_t cbSize = 0;
};
#endif
// WAVEFORMATEXTENSIBLE, 40 bytes: the layer's own on either side (the system's puts the valid
// bits in a union), laid out as the system's.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  std::uint16_t wValidBitsPerSample = 0;
  std::uint32_t dwChannelMask = 0;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40);

// The sub-format of an extensible format, copied out byte by byte: the structure is packed, so
// its GUID may sit at an address a GUID reference must not bind to (a mix format in task memory,
// a member of a larger object).
inline GUID sub_format_of(const WAVEFORMATEXTENSIBLE& f) {
  GUID g;
  // Packed, so the sub-format follows the base format, the valid bits and the channel mask.
  constexpr std::size_t at = sizeof(WAVEFORMATEX) + sizeof(std::uint16_t) + sizeof(std::uint32_t);
  static_assert(at + sizeof(GUID) == sizeof(WAVEFORMATEXTENSIBLE));
  std::memcpy(&g, reinterpret_cast<const unsigned char*>(&f) + at, sizeof g);
  return g;
}


#if !MW_WIN_REAL_SDK
struct IMMDevice;

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid = 0;
};
inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }
#endif
// The endpoint's display name ("Speakers (High Definition Audio)").
inline constexpr PROPERTYKEY pkey_device_friendlyname{make_guid("A45C254E-DF1C-4EFD-8020-67D146A850E0"), 14};
inline constexpr DWORD stgm_read = 0;
inline constexpr CLSID clsid_mmdeviceenumerator = make_guid("BCDE0395-E52F-467C-8E3D-C4579291692E");

#if !MW_WIN_REAL_SDK

struct IPropertyStore : IUnknown {
  static constexpr GUID iid = make_guid("886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99");
  // VT_LPWSTR for the friendly name (PropVariantClear frees it); VT_EMPTY for a key not held.
  virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;

 protected:
  ~IPropertyStore() = default;
};

struct IMMDeviceCollection : IUnknown {
  static constexpr GUID iid = make_guid("0BD7A1BE-7A1A-44DB-8397-CC5392387B5E");
  virtual HRESULT GetCount(UINT* count) = 0;
  virtual HRESULT Item(UINT index, IMMDevice** device) = 0;

 protected:
  ~IMMDeviceCollection() = default;
};

struct IMMDeviceEnumerator : IUnknown {
  static constexpr GUID iid = make_guid("A95664D2-9614-4F35-A746-DE8DB63617E6");
  // The endpoints of the flow in the fixture's order (only render endpoints are simulated).
  virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD state_mask, IMMDeviceCollection** devices) = 0;
  // e_notfound (and a null device) when there is no default endpoint for the flow.
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;

 protected:
  ~IMMDeviceEnumerator() = default;
};

struct IMMDevice : IUnknown {
  static constexpr GUID iid = make_guid("D666063F-1587-4E43-81F1-B948E807363F");
  // IAudioClient or IAudioEndpointVolume.
  virtual HRESULT Activate(refiid iid, DWORD clsctx, PROPVARIANT* params, void** interface_out) = 0;
  // The endpoint id in task memory (CoTaskMemFree).
  virtual HRESULT GetId(LPWSTR* id) = 0;
  virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;

 protected:
  ~IMMDevice() = default;
};

struct IAudioClient : IUnknown {
  static constexpr GUID iid = make_guid("1CB9AD4C-DBFA-4C32-B178-C2F568A703B2");
  virtual HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD stream_flags, REFERENCE_TIME buffer_duration,
                             REFERENCE_TIME periodicity, const WAVEFORMATEX* format, const GUID* session) = 0;
  // The mix format in task memory: a WAVEFORMATEXTENSIBLE when its tag is extensible.
  virtual HRESULT GetMixFormat(WAVEFORMATEX** format) = 0;
  // IAudioCaptureClient after a loopback Initialize, IAudioRenderClient after any other.
  virtual HRESULT GetService(refiid iid, void** service) = 0;
  // s_ok when a shared client can initialize with `format`; s_false with the mix format as
  // the closest match (task memory) when it cannot.
  virtual HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) = 0;
  // The render buffer's capacity in frames.
  virtual HRESULT GetBufferSize(UINT32* frames) = 0;
  // Frames written and not yet played.
  virtual HRESULT GetCurrentPadding(UINT32* frames) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;

 protected:
  ~IAudioClient() = default;
};

struct IAudioCaptureClient : IUnknown {
  static constexpr GUID iid = make_guid("C8ADBD64-E71E-48A0-A4DE-185C395CD317");
  virtual HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position,
                            UINT64* qpc_position) = 0;
  virtual HRESULT ReleaseBuffer(UINT32 frames) = 0;
  virtual HRESULT GetNextPacketSize(UINT32* frames) = 0;

 protected:
  ~IAudioCaptureClient() = default;
};

struct IAudioRenderClient : IUnknown {
  static constexpr GUID iid = make_guid("F294ACFC-3146-4483-A7BF-ADDCA7C260E2");
  // Room for `frames` frames; more than the buffer's free space is audclnt_e_buffer_too_large.
  virtual HRESULT GetBuffer(UINT32 frames, BYTE** data) = 0;
  // `flags` may hold audclnt_bufferflags_silent: the frames play as silence.
  virtual HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) = 0;

 protected:
  ~IAudioRenderClient() = default;
};

struct IAudioEndpointVolume : IUnknown {
  static constexpr GUID iid = make_guid("5CDF2C82-841E-4546-9722-0CF74078229A");
  virtual HRESULT GetMasterVolumeLevelScalar(float* level) = 0;
  virtual HRESULT SetMasterVolumeLevelScalar(float level, const GUID* event_context) = 0;

 protected:
  ~IAudioEndpointVolume() = default;
};
#endif


}  // namespace mw::win
