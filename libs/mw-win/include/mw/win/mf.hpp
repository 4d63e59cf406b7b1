// The Media Foundation subset a media source is built from and driven with: attribute stores,
// event queues and events, media types, stream and presentation descriptors, memory buffers,
// samples, sensor profiles, the system clock and the virtual camera calls (which only record).
//
// Every creation function goes through the scripted-failure gate under its own name (for
// example testing::fail_call("MFCreateEventQueue", ...)); the failure code is used as the
// HRESULT. IIDs and HRESULT values that the product code does not name only need to be
// distinct here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mw/win/com.hpp"

namespace mw::win {

#if !MW_WIN_REAL_SDK
using BYTE = std::uint8_t;
#endif

// ---- HRESULTs -------------------------------------------------------------------------------

inline constexpr HRESULT mf_e_shutdown = hr(0xC00D3E85);
inline constexpr HRESULT mf_e_invalid_state_transition = hr(0xC00D3E82);
inline constexpr HRESULT mf_e_unsupported_service = hr(0xC00D36BA);
inline constexpr HRESULT mf_e_no_events_available = hr(0xC00D3E80);
inline constexpr HRESULT mf_e_multiple_begin = hr(0xC00D36B7);
inline constexpr HRESULT mf_e_attributenotfound = hr(0xC00D36E6);
inline constexpr HRESULT mf_e_invalidtype = hr(0xC00D36B4);
inline constexpr HRESULT mf_e_invalidindex = hr(0xC00D36BF);
inline constexpr HRESULT mf_e_invalidrequest = hr(0xC00D36B2);
inline constexpr HRESULT mf_e_buffertoosmall = hr(0xC00D36B1);
inline constexpr HRESULT mf_e_not_initialized = hr(0xC00D36B6);

// ---- constants ------------------------------------------------------------------------------

inline constexpr ULONG mf_version = 0x20070;
inline constexpr DWORD mfstartup_lite = 1;
inline constexpr DWORD mf_event_flag_no_wait = 1;
// A key-value pair's GUID whose SDK spelling is a macro.
inline constexpr GUID pinname_video_capture = make_guid("FB6C4281-0353-11D1-905F-0000C0CC16BA");

#if !MW_WIN_REAL_SDK
inline constexpr DWORD MFMEDIASOURCE_IS_LIVE = 1;

using MediaEventType = DWORD;
inline constexpr MediaEventType MEUnknown = 0;
inline constexpr MediaEventType MESourceStarted = 201;
inline constexpr MediaEventType MEStreamStarted = 202;
inline constexpr MediaEventType MENewStream = 205;
inline constexpr MediaEventType MESourceStopped = 207;
inline constexpr MediaEventType MEStreamStopped = 208;
inline constexpr MediaEventType MEMediaSample = 213;

enum MF_STREAM_STATE : std::uint32_t {
  MF_STREAM_STATE_STOPPED = 0,
  MF_STREAM_STATE_PAUSED = 1,
  MF_STREAM_STATE_RUNNING = 2,
};

enum MF_ATTRIBUTE_TYPE : std::uint32_t {
  MF_ATTRIBUTE_UINT32 = VT_UI4,
  MF_ATTRIBUTE_UINT64 = VT_UI8,
  MF_ATTRIBUTE_DOUBLE = VT_R8,
  MF_ATTRIBUTE_GUID = VT_CLSID,
  MF_ATTRIBUTE_STRING = VT_LPWSTR,
  MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
  MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

enum MF_ATTRIBUTES_MATCH_TYPE : std::uint32_t {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
  MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

enum MFSampleAllocatorUsage : std::uint32_t {
  MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
  MFSampleAllocatorUsage_UsesCustomAllocator = 1,
  MFSampleAllocatorUsage_DoesNotAllocate = 2,
};

// ---- keys and values ------------------------------------------------------------------------

inline constexpr GUID MF_MT_MAJOR_TYPE = make_guid("48EBA18E-F8C9-4687-BF11-0A74C9F96A8F");
inline constexpr GUID MF_MT_SUBTYPE = make_guid("F7E34C9A-42E8-4714-B74B-CB29D72C35E5");
inline constexpr GUID MF_MT_FRAME_SIZE = make_guid("1652C33D-D6B2-4012-B834-72030849A37D");
inline constexpr GUID MF_MT_FRAME_RATE = make_guid("C459A2E8-3D2C-4E44-B132-FEE5156C7BB0");
inline constexpr GUID MF_MT_DEFAULT_STRIDE = make_guid("644B4E48-1E02-4516-B0EB-C01CA9D49AC6");
inline constexpr GUID MF_MT_INTERLACE_MODE = make_guid("E2724BB8-E676-4806-B4B2-A8D6EFB44CCD");
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT =
    make_guid("C9173739-5E56-461C-B713-46FB995CB95F");
inline constexpr GUID MF_MT_AVG_BITRATE = make_guid("20332624-FB0D-4D9E-BD0D-CBF6786C102E");
inline constexpr GUID MF_MT_PIXEL_ASPECT_RATIO = make_guid("C6376A1E-8D0A-4027-BE45-6D9A0AD39BB6");
inline constexpr GUID MFMediaType_Video = make_guid("73646976-0000-0010-8000-00AA00389B71");
inline constexpr GUID MFVideoFormat_RGB32 = make_guid("00000016-0000-0010-8000-00AA00389B71");
inline constexpr UINT32 MFVideoInterlace_Progressive = 2;

inline constexpr GUID MF_DEVICESTREAM_STREAM_CATEGORY =
    make_guid("2939E7B8-A62E-4579-B674-D4073DFABBBA");
inline constexpr GUID MF_DEVICESTREAM_STREAM_ID = make_guid("11BD5120-D124-446B-88E6-17060257FFF9");
inline constexpr GUID MF_DEVICESTREAM_FRAMESERVER_SHARED =
    make_guid("1CB378E9-B279-41D4-AF97-34A243E68320");
inline constexpr GUID MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES =
    make_guid("17145FD1-1B2B-423C-8001-2B6833ED3588");
inline constexpr GUID MFT_TRANSFORM_CLSID_Attribute =
    make_guid("6821C42B-65A4-4E82-99BC-9A88205ECD0C");
inline constexpr GUID MF_DEVICEMFT_SENSORPROFILE_COLLECTION =
    make_guid("36EBDC44-B12C-441B-89F4-08B2F41A9CFC");
inline constexpr GUID KSCAMERAPROFILE_Legacy = make_guid("B4894D81-62B7-4EEC-8740-80658C4A9D3E");
inline constexpr GUID KSCAMERAPROFILE_HighFrameRate =
    make_guid("566E6113-8C35-48E7-B89F-D23FDC1219DC");
inline constexpr GUID MFSampleExtension_Token = make_guid("8294DA66-F328-4805-B551-00DEB4C57A61");

// ---- interfaces -----------------------------------------------------------------------------

struct IMFAttributes : IUnknown {
  static constexpr GUID iid = make_guid("2CD2D921-C447-44A7-A13C-4ADABFC247E3");
  virtual HRESULT GetItem(refguid key, PROPVARIANT* value) = 0;
  virtual HRESULT GetItemType(refguid key, MF_ATTRIBUTE_TYPE* type) = 0;
  virtual HRESULT CompareItem(refguid key, refpropvariant value, BOOL* result) = 0;
  virtual HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) = 0;
  virtual HRESULT GetUINT32(refguid key, UINT32* value) = 0;
  virtual HRESULT GetUINT64(refguid key, UINT64* value) = 0;
  virtual HRESULT GetDouble(refguid key, double* value) = 0;
  virtual HRESULT GetGUID(refguid key, GUID* value) = 0;
  virtual HRESULT GetStringLength(refguid key, UINT32* length) = 0;
  virtual HRESULT GetString(refguid key, LPWSTR value, UINT32 size, UINT32* length) = 0;
  virtual HRESULT GetAllocatedString(refguid key, LPWSTR* value, UINT32* length) = 0;
  virtual HRESULT GetBlobSize(refguid key, UINT32* size) = 0;
  virtual HRESULT GetBlob(refguid key, UINT8* buf, UINT32 size, UINT32* blob_size) = 0;
  virtual HRESULT GetAllocatedBlob(refguid key, UINT8** buf, UINT32* size) = 0;
  virtual HRESULT GetUnknown(refguid key, refiid riid, void** ppv) = 0;
  virtual HRESULT SetItem(refguid key, refpropvariant value) = 0;
  virtual HRESULT DeleteItem(refguid key) = 0;
  virtual HRESULT DeleteAllItems() = 0;
  virtual HRESULT SetUINT32(refguid key, UINT32 value) = 0;
  virtual HRESULT SetUINT64(refguid key, UINT64 value) = 0;
  virtual HRESULT SetDouble(refguid key, double value) = 0;
  virtual HRESULT SetGUID(refguid key, refguid value) = 0;
  virtual HRESULT SetString(refguid key, LPCWSTR value) = 0;
  virtual HRESULT SetBlob(refguid key, const UINT8* buf, UINT32 size) = 0;
  virtual HRESULT SetUnknown(refguid key, IUnknown* unknown) = 0;
  virtual HRESULT LockStore() = 0;
  virtual HRESULT UnlockStore() = 0;
  virtual HRESULT GetCount(UINT32* count) = 0;
  virtual HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
  virtual HRESULT CopyAllItems(IMFAttributes* dest) = 0;

 protected:
  ~IMFAttributes() = default;
};

struct IMFAsyncResult : IUnknown {
  static constexpr GUID iid = make_guid("AC6B7889-0740-4D51-8619-905994A55CC6");
  virtual HRESULT GetState(IUnknown** state) = 0;
  virtual HRESULT GetStatus() = 0;
  virtual HRESULT SetStatus(HRESULT status) = 0;
  virtual HRESULT GetObject(IUnknown** object) = 0;
  virtual IUnknown* GetStateNoAddRef() = 0;

 protected:
  ~IMFAsyncResult() = default;
};

struct IMFAsyncCallback : IUnknown {
  static constexpr GUID iid = make_guid("A27003CF-2354-4F2A-8D6A-AB7CFF15437E");
  virtual HRESULT GetParameters(DWORD* flags, DWORD* queue) = 0;
  virtual HRESULT Invoke(IMFAsyncResult* result) = 0;

 protected:
  ~IMFAsyncCallback() = default;
};

struct IMFMediaEvent : IMFAttributes {
  static constexpr GUID iid = make_guid("DF598932-F10C-4E39-BBA2-C308F101DAA3");
  virtual HRESULT GetType(MediaEventType* type) = 0;
  virtual HRESULT GetExtendedType(GUID* type) = 0;
  virtual HRESULT GetStatus(HRESULT* status) = 0;
  virtual HRESULT GetValue(PROPVARIANT* value) = 0;

 protected:
  ~IMFMediaEvent() = default;
};

struct IMFMediaEventGenerator : IUnknown {
  static constexpr GUID iid = make_guid("2CD0BD52-BCD5-4B89-B62C-EADC0C031E7D");
  virtual HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  virtual HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
  virtual HRESULT QueueEvent(MediaEventType met, refguid extended_type, HRESULT status,
                             const PROPVARIANT* value) = 0;

 protected:
  ~IMFMediaEventGenerator() = default;
};

// An event queue. BeginGetEvent's callback is invoked on the thread that makes an event
// available: the caller's own when one is already queued, else the thread that queues it.
struct IMFMediaEventQueue : IUnknown {
  static constexpr GUID iid = make_guid("36F846FC-2256-48B6-B58E-E2B638316581");
  virtual HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  virtual HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
  virtual HRESULT QueueEvent(IMFMediaEvent* event) = 0;
  virtual HRESULT QueueEventParamVar(MediaEventType met, refguid extended_type, HRESULT status,
                                     const PROPVARIANT* value) = 0;
  virtual HRESULT QueueEventParamUnk(MediaEventType met, refguid extended_type, HRESULT status,
                                     IUnknown* unk) = 0;
  virtual HRESULT Shutdown() = 0;

 protected:
  ~IMFMediaEventQueue() = default;
};

struct IMFMediaType : IMFAttributes {
  static constexpr GUID iid = make_guid("44AE0FA8-EA31-4109-8D2E-4CAE4997C555");
  virtual HRESULT GetMajorType(GUID* major) = 0;

 protected:
  ~IMFMediaType() = default;
};

struct IMFMediaTypeHandler : IUnknown {
  static constexpr GUID iid = make_guid("E93DCF6C-4B07-4E1E-8123-AA16ED6EADF5");
  virtual HRESULT GetMediaTypeCount(DWORD* count) = 0;
  virtual HRESULT GetMediaTypeByIndex(DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT SetCurrentMediaType(IMFMediaType* type) = 0;
  virtual HRESULT GetCurrentMediaType(IMFMediaType** type) = 0;
  virtual HRESULT GetMajorType(GUID* major) = 0;

 protected:
  ~IMFMediaTypeHandler() = default;
};

struct IMFStreamDescriptor : IMFAttributes {
  static constexpr GUID iid = make_guid("56C03D9C-9DBB-45F5-AB4B-D80F47C05938");
  virtual HRESULT GetStreamIdentifier(DWORD* id) = 0;
  virtual HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;

 protected:
  ~IMFStreamDescriptor() = default;
};

struct IMFPresentationDescriptor : IMFAttributes {
  static constexpr GUID iid = make_guid("03CB2711-24D7-4DB6-A17F-F3A7A479A536");
  virtual HRESULT GetStreamDescriptorCount(DWORD* count) = 0;
  virtual HRESULT GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                             IMFStreamDescriptor** descriptor) = 0;
  virtual HRESULT SelectStream(DWORD index) = 0;
  virtual HRESULT DeselectStream(DWORD index) = 0;
  virtual HRESULT Clone(IMFPresentationDescriptor** copy) = 0;

 protected:
  ~IMFPresentationDescriptor() = default;
};

struct IMFMediaBuffer : IUnknown {
  static constexpr GUID iid = make_guid("045FA593-8799-42B8-BC8D-8968C6453507");
  virtual HRESULT Lock(BYTE** buffer, DWORD* max_length, DWORD* current_length) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetCurrentLength(DWORD* length) = 0;
  virtual HRESULT SetCurrentLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;

 protected:
  ~IMFMediaBuffer() = default;
};

struct IMFSample : IMFAttributes {
  static constexpr GUID iid = make_guid("C40A00F2-B93A-4D80-AE8C-5A1C634F58E4");
  virtual HRESULT GetSampleTime(LONGLONG* time) = 0;
  virtual HRESULT SetSampleTime(LONGLONG time) = 0;
  virtual HRESULT GetSampleDuration(LONGLONG* duration) = 0;
  virtual HRESULT SetSampleDuration(LONGLONG duration) = 0;
  virtual HRESULT GetBufferCount(DWORD* count) = 0;
  virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT GetTotalLength(DWORD* length) = 0;

 protected:
  ~IMFSample() = default;
};

struct IMFMediaSource : IMFMediaEventGenerator {
  static constexpr GUID iid = make_guid("279A808D-AEC7-40C8-9C6B-A6B492C78A66");
  virtual HRESULT GetCharacteristics(DWORD* characteristics) = 0;
  virtual HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) = 0;
  virtual HRESULT Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                        const PROPVARIANT* start_position) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Shutdown() = 0;

 protected:
  ~IMFMediaSource() = default;
};

struct IMFMediaSourceEx : IMFMediaSource {
  static constexpr GUID iid = make_guid("3C9B2EB9-86D5-4514-A394-F56664F9F0D8");
  virtual HRESULT GetSourceAttributes(IMFAttributes** attributes) = 0;
  virtual HRESULT GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) = 0;
  virtual HRESULT SetD3DManager(IUnknown* manager) = 0;

 protected:
  ~IMFMediaSourceEx() = default;
};

struct IMFMediaStream : IMFMediaEventGenerator {
  static constexpr GUID iid = make_guid("D182108F-4EC6-443F-AA42-A71106EC825F");
  virtual HRESULT GetMediaSource(IMFMediaSource** source) = 0;
  virtual HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) = 0;
  virtual HRESULT RequestSample(IUnknown* token) = 0;

 protected:
  ~IMFMediaStream() = default;
};

struct IMFMediaStream2 : IMFMediaStream {
  static constexpr GUID iid = make_guid("C5BC37D6-75C7-46A1-A132-81B5F723C20F");
  virtual HRESULT SetStreamState(MF_STREAM_STATE value) = 0;
  virtual HRESULT GetStreamState(MF_STREAM_STATE* value) = 0;

 protected:
  ~IMFMediaStream2() = default;
};

struct IMFActivate : IMFAttributes {
  static constexpr GUID iid = make_guid("7FEE9E9A-4A89-47A6-899C-B6A53A70FB67");
  virtual HRESULT ActivateObject(refiid riid, void** ppv) = 0;
  virtual HRESULT ShutdownObject() = 0;
  virtual HRESULT DetachObject() = 0;

 protected:
  ~IMFActivate() = default;
};

struct IMFGetService : IUnknown {
  static constexpr GUID iid = make_guid("FA993888-4383-415A-A930-DD472A8CF6F7");
  virtual HRESULT GetService(refguid service, refiid riid, void** ppv) = 0;

 protected:
  ~IMFGetService() = default;
};

// A kernel-streaming request names its set, item and flags.
struct KSIDENTIFIER {
  GUID Set;
  ULONG Id = 0;
  ULONG Flags = 0;
};
using KSPROPERTY = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;

struct IKsControl : IUnknown {
  static constexpr GUID iid = make_guid("28F54685-06FD-11D2-B27A-00A0C9223196");
  virtual HRESULT KsProperty(KSPROPERTY* property, ULONG property_length, void* data,
                             ULONG data_length, ULONG* bytes_returned) = 0;
  virtual HRESULT KsMethod(KSMETHOD* method, ULONG method_length, void* data, ULONG data_length,
                           ULONG* bytes_returned) = 0;
  virtual HRESULT KsEvent(KSEVENT* event, ULONG event_length, void* data, ULONG data_length,
                          ULONG* bytes_returned) = 0;

 protected:
  ~IKsControl() = default;
};

struct IMFSampleAllocatorControl : IUnknown {
  static constexpr GUID iid = make_guid("DA62B958-3A38-4A97-BD27-149C640C0771");
  virtual HRESULT SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) = 0;
  virtual HRESULT GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id,
                                    MFSampleAllocatorUsage* usage) = 0;

 protected:
  ~IMFSampleAllocatorControl() = default;
};

struct SENSORPROFILEID {
  GUID Type;
  UINT32 Index = 0;
  UINT32 Unused = 0;
};

struct IMFSensorProfile : IUnknown {
  static constexpr GUID iid = make_guid("22F765D1-8DAB-4107-846D-56BAF72215E7");
  virtual HRESULT GetProfileId(SENSORPROFILEID* id) = 0;
  virtual HRESULT AddProfileFilter(UINT32 stream_id, LPCWSTR filter) = 0;

 protected:
  ~IMFSensorProfile() = default;
};

struct IMFSensorProfileCollection : IUnknown {
  static constexpr GUID iid = make_guid("C95EA55B-0187-48BE-9353-8D2507662351");
  virtual DWORD GetProfileCount() = 0;
  virtual HRESULT GetProfile(DWORD index, IMFSensorProfile** profile) = 0;
  virtual HRESULT AddProfile(IMFSensorProfile* profile) = 0;

 protected:
  ~IMFSensorProfileCollection() = default;
};

// ---- calls ----------------------------------------------------------------------------------

HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initial_size);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue);
HRESULT MFCreateMediaType(IMFMediaType** type);
HRESULT MFCreateStreamDescriptor(DWORD stream_id, DWORD type_count, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor);
HRESULT MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** descriptors,
                                       IMFPresentationDescriptor** presentation);
HRESULT MFCreateMemoryBuffer(DWORD max_length, IMFMediaBuffer** buffer);
HRESULT MFCreateSample(IMFSample** sample);
HRESULT MFCreateSensorProfile(refguid profile_type, UINT32 profile_index, LPCWSTR constraints,
                              IMFSensorProfile** profile);
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection);
// 100-nanosecond units on a monotonic clock.
LONGLONG MFGetSystemTime();
#endif

// ---- the virtual camera (recorded only) -----------------------------------------------------
// On Windows: mw/win/windows/sdk.hpp (MinGW-w64 10 does not declare it, Wine has none: looked up
// at run time).
#if !MW_WIN_REAL_SDK

enum __MFVirtualCameraType : std::uint32_t { MFVirtualCameraType_SoftwareCameraSource = 0 };
enum __MFVirtualCameraLifetime : std::uint32_t {
  MFVirtualCameraLifetime_Session = 0,
  MFVirtualCameraLifetime_System = 1,
};
enum __MFVirtualCameraAccess : std::uint32_t {
  MFVirtualCameraAccess_CurrentUser = 0,
  MFVirtualCameraAccess_AllUsers = 1,
};

struct IMFVirtualCamera : IUnknown {
  static constexpr GUID iid = make_guid("1C08A864-EF6C-4C75-AF59-5F2D68DA9563");
  virtual HRESULT Start(IMFAsyncCallback* callback) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Remove() = 0;
  virtual HRESULT Shutdown() = 0;

 protected:
  ~IMFVirtualCamera() = default;
};

HRESULT MFIsVirtualCameraTypeSupported(__MFVirtualCameraType type, BOOL* supported);
HRESULT MFCreateVirtualCamera(__MFVirtualCameraType type, __MFVirtualCameraLifetime lifetime,
                              __MFVirtualCameraAccess access, LPCWSTR friendly_name,
                              LPCWSTR source_id, const GUID* categories, ULONG category_count,
                              IMFVirtualCamera** camera);
#endif

}  // namespace mw::win
