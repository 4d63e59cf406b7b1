// The Windows build's side of the layer: the real SDK headers, the few declarations that
// MinGW-w64 10's headers lack (written from the documented interfaces), and the real types,
// interfaces and calls named into mw::win, so feature code spells them the same way on both
// sides. Only a Windows build includes this header (see mw/win/platform.hpp).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <inspectable.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mferror.h>
#include <mftransform.h>
#include <ks.h>
#include <dmksctrl.h>  // the user-mode IKsControl
// The audio headers declare IKsControl again (devicetopology.h): the one above stands.
#define __IKsControl_INTERFACE_DEFINED__
#include <devpropdef.h>

// ---- what MinGW-w64 10 lacks ----------------------------------------------------------------

// Weak references (Windows 8).
struct IWeakReference : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Resolve(REFIID riid, IInspectable** object) = 0;
};
__CRT_UUID_DECL(IWeakReference, 0x00000037, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x46)

struct IWeakReferenceSource : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** weak) = 0;
};
__CRT_UUID_DECL(IWeakReferenceSource, 0x00000038, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x46)

// The SDK declares the interface without its IID binding.
__CRT_UUID_DECL(IKsControl, 0x28f54685, 0x06fd, 0x11d2, 0xb2, 0x7a, 0x00, 0xa0, 0xc9, 0x22, 0x31,
                0x96)

// A stream whose state the frame server sets (Windows 10).
struct IMFMediaStream2 : IMFMediaStream {
  virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) = 0;
};
__CRT_UUID_DECL(IMFMediaStream2, 0xc5bc37d6, 0x75c7, 0x46a1, 0xa1, 0x32, 0x81, 0xb5, 0xf7, 0x23,
                0xc2, 0x0f)

enum MFSampleAllocatorUsage {
  MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
  MFSampleAllocatorUsage_UsesCustomAllocator = 1,
  MFSampleAllocatorUsage_DoesNotAllocate = 2,
};

struct IMFSampleAllocatorControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD output_stream_id,
                                                        IUnknown* allocator) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD output_stream_id,
                                                      DWORD* input_stream_id,
                                                      MFSampleAllocatorUsage* usage) = 0;
};
__CRT_UUID_DECL(IMFSampleAllocatorControl, 0xda62b958, 0x3a38, 0x4a97, 0xbd, 0x27, 0x14, 0x9c,
                0x64, 0x0c, 0x07, 0x71)

// Sensor profiles (Windows 10, mfsensorgroup.dll).
struct SENSORPROFILEID {
  GUID Type;
  UINT32 Index;
  UINT32 Unused;
};

struct IMFSensorProfile : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 stream_id, LPCWSTR filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(UINT32 stream_id, IMFMediaType* type,
                                                         BOOL* supported) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR control) = 0;
};
__CRT_UUID_DECL(IMFSensorProfile, 0x22f765d1, 0x8dab, 0x4107, 0x84, 0x6d, 0x56, 0xba, 0xf7, 0x22,
                0x15, 0xe7)

struct IMFSensorProfileCollection : IUnknown {
  virtual DWORD STDMETHODCALLTYPE GetProfileCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProfile(DWORD index, IMFSensorProfile** profile) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile* profile) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID* id,
                                                IMFSensorProfile** profile) = 0;
  virtual void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD index) = 0;
  virtual void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID* id) = 0;
};
__CRT_UUID_DECL(IMFSensorProfileCollection, 0xc95ea55b, 0x0187, 0x48be, 0x93, 0x53, 0x8d, 0x25,
                0x07, 0x66, 0x23, 0x51)

// The virtual camera (Windows 11, mfsensorgroup.dll).
enum __MFVirtualCameraType { MFVirtualCameraType_SoftwareCameraSource = 0 };
enum __MFVirtualCameraLifetime { MFVirtualCameraLifetime_Session = 0, MFVirtualCameraLifetime_System = 1 };
enum __MFVirtualCameraAccess { MFVirtualCameraAccess_CurrentUser = 0, MFVirtualCameraAccess_AllUsers = 1 };

struct IMFCameraSyncObject;

struct IMFVirtualCamera : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR device_source_info) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY* key, DEVPROPTYPE type, const BYTE* data,
                                                ULONG size) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR entry_name, LPCWSTR subkey_path, DWORD reg_type,
                                                     const BYTE* data, ULONG size) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID property_set, ULONG property_id,
                                                       ULONG property_flags, void* payload,
                                                       ULONG payload_length, void* data, ULONG data_length,
                                                       ULONG* data_written) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID event_set, ULONG event_id, ULONG event_flags,
                                                    HANDLE event_handle,
                                                    IMFCameraSyncObject** sync_object) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID event_set, ULONG event_id, ULONG event_flags,
                                                        HANDLE semaphore, LONG adjustment,
                                                        IMFCameraSyncObject** sync_object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
__CRT_UUID_DECL(IMFVirtualCamera, 0x1c08a864, 0xef6c, 0x4c75, 0xaf, 0x59, 0x5f, 0x2d, 0x68, 0xda, 0x95,
                0x63)

// Device-stream and camera-profile keys.
inline constexpr GUID MF_DEVICESTREAM_STREAM_CATEGORY = {
    0x2939e7b8, 0xa62e, 0x4579, {0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb, 0xba}};
inline constexpr GUID MF_DEVICESTREAM_STREAM_ID = {
    0x11bd5120, 0xd124, 0x446b, {0x88, 0xe6, 0x17, 0x06, 0x02, 0x57, 0xff, 0xf9}};
inline constexpr GUID MF_DEVICESTREAM_FRAMESERVER_SHARED = {
    0x1cb378e9, 0xb279, 0x41d4, {0xaf, 0x97, 0x34, 0xa2, 0x43, 0xe6, 0x83, 0x20}};
inline constexpr GUID MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = {
    0x17145fd1, 0x1b2b, 0x423c, {0x80, 0x01, 0x2b, 0x68, 0x33, 0xed, 0x35, 0x88}};
inline constexpr GUID MF_DEVICEMFT_SENSORPROFILE_COLLECTION = {
    0x36ebdc44, 0xb12c, 0x441b, {0x89, 0xf4, 0x08, 0xb2, 0xf4, 0x1a, 0x9c, 0xfc}};
inline constexpr GUID KSCAMERAPROFILE_Legacy = {
    0xb4894d81, 0x62b7, 0x4eec, {0x87, 0x40, 0x80, 0x65, 0x8c, 0x4a, 0x9d, 0x3e}};
inline constexpr GUID KSCAMERAPROFILE_HighFrameRate = {
    0x566e6113, 0x8c35, 0x48e7, {0xb8, 0x9f, 0xd2, 0x3f, 0xdc, 0x12, 0x19, 0xdc}};

// ---- the real names in mw::win --------------------------------------------------------------

namespace mw::win {

// Types.
using ::BOOL;
using ::BYTE;
using ::CLSID;
using ::DWORD;
using ::GUID;
using ::HANDLE;
using ::HRESULT;
using ::HSTRING;
using ::IID;
using ::LONGLONG;
using ::LPCWSTR;
using ::LPWSTR;
using ::LSTATUS;
using ::PROPVARIANT;
using ::SENSORPROFILEID;
using ::TrustLevel;
using ::UINT32;
using ::UINT64;
using ::UINT8;
using ::ULONG;
using ::VARTYPE;
using ::WCHAR;
using refguid = REFGUID;
using refiid = REFIID;
using refpropvariant = REFPROPVARIANT;
using ::BaseTrust;
using ::FullTrust;
using ::PartialTrust;

// COM.
using ::IAgileObject;
using ::IClassFactory;
using ::IInspectable;
using ::IMarshal;
using ::IUnknown;
using ::IWeakReference;
using ::IWeakReferenceSource;
using ::CoCreateFreeThreadedMarshaler;
using ::CoInitializeEx;
using ::CoTaskMemAlloc;
using ::CoTaskMemFree;
using ::CoUninitialize;
using ::PropVariantClear;
using ::PropVariantCopy;
using ::PropVariantInit;
using ::VT_CLSID;
using ::VT_EMPTY;
using ::VT_I8;
using ::VT_LPWSTR;
using ::VT_R8;
using ::VT_UI1;
using ::VT_UI4;
using ::VT_UI8;
using ::VT_UNKNOWN;
using ::VT_VECTOR;

// Media Foundation and kernel streaming.
using ::IKsControl;
using ::KSEVENT;
using ::KSIDENTIFIER;
using ::KSMETHOD;
using ::KSPROPERTY;
using ::IMFActivate;
using ::IMFAsyncCallback;
using ::IMFAsyncResult;
using ::IMFAttributes;
using ::IMFGetService;
using ::IMFMediaBuffer;
using ::IMFMediaEvent;
using ::IMFMediaEventGenerator;
using ::IMFMediaEventQueue;
using ::IMFMediaSource;
using ::IMFMediaSourceEx;
using ::IMFMediaStream;
using ::IMFMediaStream2;
using ::IMFMediaType;
using ::IMFMediaTypeHandler;
using ::IMFPresentationDescriptor;
using ::IMFSample;
using ::IMFSampleAllocatorControl;
using ::IMFSensorProfile;
using ::IMFSensorProfileCollection;
using ::IMFStreamDescriptor;
using ::MF_ATTRIBUTE_TYPE;
using ::MF_ATTRIBUTES_MATCH_TYPE;
using ::MF_STREAM_STATE;
using ::MF_STREAM_STATE_PAUSED;
using ::MF_STREAM_STATE_RUNNING;
using ::MF_STREAM_STATE_STOPPED;
using ::MFSampleAllocatorUsage;
using ::MFSampleAllocatorUsage_DoesNotAllocate;
using ::MFSampleAllocatorUsage_UsesCustomAllocator;
using ::MFSampleAllocatorUsage_UsesProvidedAllocator;
using ::MediaEventType;
using ::MEMediaSample;
using ::MENewStream;
using ::MESourceStarted;
using ::MESourceStopped;
using ::MEStreamStarted;
using ::MEStreamStopped;
using ::MEUnknown;
using ::MFMEDIASOURCE_IS_LIVE;
using ::MFVideoInterlace_Progressive;
using ::MF_MT_ALL_SAMPLES_INDEPENDENT;
using ::MF_MT_AVG_BITRATE;
using ::MF_MT_DEFAULT_STRIDE;
using ::MF_MT_FRAME_RATE;
using ::MF_MT_FRAME_SIZE;
using ::MF_MT_INTERLACE_MODE;
using ::MF_MT_MAJOR_TYPE;
using ::MF_MT_PIXEL_ASPECT_RATIO;
using ::MF_MT_SUBTYPE;
using ::MFMediaType_Video;
using ::MFVideoFormat_RGB32;
using ::MFSampleExtension_Token;
using ::MFT_TRANSFORM_CLSID_Attribute;
using ::MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES;
using ::MF_DEVICESTREAM_FRAMESERVER_SHARED;
using ::MF_DEVICESTREAM_STREAM_CATEGORY;
using ::MF_DEVICESTREAM_STREAM_ID;
using ::MF_DEVICEMFT_SENSORPROFILE_COLLECTION;
using ::KSCAMERAPROFILE_HighFrameRate;
using ::KSCAMERAPROFILE_Legacy;
using ::MFCreateAttributes;
using ::MFCreateEventQueue;
using ::MFCreateMediaType;
using ::MFCreateMemoryBuffer;
using ::MFCreatePresentationDescriptor;
using ::MFCreateSample;
using ::MFCreateStreamDescriptor;
using ::MFGetSystemTime;
using ::MFStartup;

// Looked up in mfsensorgroup.dll at run time: a system without it (Windows before 10, Wine)
// still loads a library that uses them. Without it they answer
// hresult_from_win32(error_proc_not_found).
HRESULT MFCreateSensorProfile(REFGUID profile_type, UINT32 profile_index, LPCWSTR constraints,
                              IMFSensorProfile** profile);
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection);

// The virtual camera, looked up the same way (Windows 11; Wine has none). The texts are UTF-16
// units spelled char16_t, as the layer's callers hold them.
using ::IMFVirtualCamera;
using ::__MFVirtualCameraAccess;
using ::__MFVirtualCameraLifetime;
using ::__MFVirtualCameraType;
using ::MFVirtualCameraAccess_AllUsers;
using ::MFVirtualCameraAccess_CurrentUser;
using ::MFVirtualCameraLifetime_Session;
using ::MFVirtualCameraLifetime_System;
using ::MFVirtualCameraType_SoftwareCameraSource;
HRESULT MFIsVirtualCameraTypeSupported(__MFVirtualCameraType type, BOOL* supported);
HRESULT MFCreateVirtualCamera(__MFVirtualCameraType type, __MFVirtualCameraLifetime lifetime,
                              __MFVirtualCameraAccess access, const char16_t* friendly_name,
                              const char16_t* source_id, const GUID* categories, ULONG category_count,
                              IMFVirtualCamera** camera);

}  // namespace mw::win
