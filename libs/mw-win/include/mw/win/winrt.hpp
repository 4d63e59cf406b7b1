// The Windows Runtime subset: strings (HSTRING), activation factories, the process's implicit
// multithreaded apartment, asynchronous operations and read-only vectors.
//
// Generic interfaces are templates here; each instantiation that is used names its interface id
// through winrt_iid below, as the platform derives one per instantiation.
#pragma once

#include <cstdint>
#include <string>

#include "mw/win/com.hpp"

namespace mw::win {

inline constexpr HRESULT co_e_notinitialized = hr(0x800401F0);
inline constexpr HRESULT regdb_e_classnotreg = hr(0x80040154);
inline constexpr HRESULT e_illegal_method_call = hr(0x8000000E);
inline constexpr HRESULT e_accessdenied = hr(0x80070005);
inline constexpr HRESULT e_boundsexception = hr(0x8000000B);

// ---- strings --------------------------------------------------------------------------------

// Units spelled char16_t on either side (the system's are the same units as wchar_t). On
// Windows these and the calls below are looked up in combase.dll at run time and answer
// hresult_from_win32(error_proc_not_found) on a system without them.
HRESULT WindowsCreateString(const char16_t* source, UINT32 length, HSTRING* string);
HRESULT WindowsDeleteString(HSTRING string);
// The string's units (a null HSTRING is the empty string); *length gets their count.
const char16_t* WindowsGetStringRawBuffer(HSTRING string, UINT32* length);

// ---- activation and apartments --------------------------------------------------------------

// The activation factory of a runtime class. Fails with co_e_notinitialized on a thread that is
// in no apartment (here: while the process has not joined the implicit MTA).
//
// On Windows it answers regdb_e_classnotreg for every class for now: the runtime interfaces
// here (user_notifications.hpp) are this layer's own subsets, not the real tables, and a real
// factory behind them would be called through the wrong one. The features then report the
// notification listener unavailable.
HRESULT RoGetActivationFactory(HSTRING class_id, refiid iid, void** factory);

using CO_MTA_USAGE_COOKIE = void*;
HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie);
HRESULT CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie);

// ---- asynchronous operations ----------------------------------------------------------------

enum class AsyncStatus : std::int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

struct IAsyncInfo : IInspectable {
  static constexpr GUID iid = make_guid("2318D0D7-07D3-4C41-98E4-E16FB98189B5");
  virtual HRESULT get_Id(UINT32* id) = 0;
  virtual HRESULT get_Status(AsyncStatus* status) = 0;
  virtual HRESULT get_ErrorCode(HRESULT* error) = 0;
  virtual HRESULT Cancel() = 0;
  virtual HRESULT Close() = 0;

 protected:
  ~IAsyncInfo() = default;
};

// The interface id of one instantiation of a generic interface.
template <class Interface>
struct winrt_iid;

template <class T>
struct IAsyncOperation;

template <class T>
struct IAsyncOperationCompletedHandler : IUnknown {
  static constexpr GUID iid = winrt_iid<IAsyncOperationCompletedHandler<T>>::value;
  virtual HRESULT Invoke(IAsyncOperation<T>* operation, AsyncStatus status) = 0;

 protected:
  ~IAsyncOperationCompletedHandler() = default;
};

// An operation that produces a T. Setting Completed on an operation that has already ended
// calls the handler at once; it is called once, on whatever thread ends the operation.
template <class T>
struct IAsyncOperation : IInspectable {
  static constexpr GUID iid = winrt_iid<IAsyncOperation<T>>::value;
  virtual HRESULT put_Completed(IAsyncOperationCompletedHandler<T>* handler) = 0;
  virtual HRESULT get_Completed(IAsyncOperationCompletedHandler<T>** handler) = 0;
  // The result once Completed; the error once ended in Error; e_illegal_method_call before.
  virtual HRESULT GetResults(T* results) = 0;

 protected:
  ~IAsyncOperation() = default;
};

// ---- collections ----------------------------------------------------------------------------

template <class T>
struct IVectorView : IInspectable {
  static constexpr GUID iid = winrt_iid<IVectorView<T>>::value;
  virtual HRESULT GetAt(UINT32 index, T* item) = 0;
  virtual HRESULT get_Size(UINT32* size) = 0;

 protected:
  ~IVectorView() = default;
};

// The writable vector's reading half, which is all that is used of it.
template <class T>
struct IVector : IInspectable {
  static constexpr GUID iid = winrt_iid<IVector<T>>::value;
  virtual HRESULT GetAt(UINT32 index, T* item) = 0;
  virtual HRESULT get_Size(UINT32* size) = 0;

 protected:
  ~IVector() = default;
};

// ---- time -----------------------------------------------------------------------------------

// Windows.Foundation.DateTime: 100-nanosecond ticks since 1601-01-01 UTC.
struct DateTime {
  std::int64_t UniversalTime = 0;
};

}  // namespace mw::win
