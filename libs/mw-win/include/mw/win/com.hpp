// The COM subset: GUIDs, HRESULTs, the IUnknown-style interface form, PROPVARIANT, task
// memory, the free-threaded marshaller and a counted smart pointer. Interfaces are pure virtual
// structs without virtual destructors, as COM's are; objects free themselves in Release.
//
// Every COM object made by this layer, and every object of feature code that embeds a
// ComObjectCounter, is counted, so a test can prove that everything was released.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mw/win/error.hpp"
#include "mw/win/platform.hpp"

#if MW_WIN_REAL_SDK
#include "mw/win/windows/sdk.hpp"
#else
namespace mw::win {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using UINT8 = std::uint8_t;
using LONGLONG = std::int64_t;
using BOOL = std::int32_t;
using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using refguid = const GUID&;
using refiid = const GUID&;

}  // namespace mw::win
#endif

namespace mw::win {

inline constexpr BOOL bool_true = 1;
inline constexpr BOOL bool_false = 0;

// ---- HRESULTs -------------------------------------------------------------------------------

inline constexpr HRESULT hr(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
inline constexpr bool succeeded(HRESULT h) { return h >= 0; }
inline constexpr bool failed(HRESULT h) { return h < 0; }
inline constexpr HRESULT hresult_from_win32(std::uint32_t code) {
  return code == 0 ? 0 : hr((code & 0xFFFF) | 0x80070000u);
}

inline constexpr HRESULT s_ok = 0;
inline constexpr HRESULT s_false = 1;
inline constexpr HRESULT e_nointerface = hr(0x80004002);
inline constexpr HRESULT e_pointer = hr(0x80004003);
inline constexpr HRESULT e_fail = hr(0x80004005);
inline constexpr HRESULT e_outofmemory = hr(0x8007000E);
inline constexpr HRESULT e_invalidarg = hr(0x80070057);
inline constexpr HRESULT e_notimpl = hr(0x80004001);
inline constexpr HRESULT class_e_noaggregation = hr(0x80040110);
inline constexpr HRESULT class_e_classnotavailable = hr(0x80040111);
inline constexpr std::uint32_t error_set_not_found = 1170;

// ---- GUIDs ----------------------------------------------------------------------------------

namespace detail {
constexpr std::uint32_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  throw "not a hexadecimal digit";  // only reached in constant evaluation of a bad literal
}
constexpr std::uint64_t hex(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) v = v * 16 + hex_digit(c);
  return v;
}
}  // namespace detail

// A GUID from its 8-4-4-4-12 text, with or without braces; usable in constant expressions.
constexpr GUID make_guid(std::string_view text) {
  if (!text.empty() && text.front() == '{') text = text.substr(1, text.size() - 2);
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(detail::hex(text.substr(0, 8)));
  g.Data2 = static_cast<std::uint16_t>(detail::hex(text.substr(9, 4)));
  g.Data3 = static_cast<std::uint16_t>(detail::hex(text.substr(14, 4)));
  g.Data4[0] = static_cast<std::uint8_t>(detail::hex(text.substr(19, 2)));
  g.Data4[1] = static_cast<std::uint8_t>(detail::hex(text.substr(21, 2)));
  for (std::size_t i = 0; i < 6; ++i) {
    g.Data4[2 + i] = static_cast<std::uint8_t>(detail::hex(text.substr(24 + 2 * i, 2)));
  }
  return g;
}

inline constexpr GUID guid_null{};

// An ASCII literal as the platform's wide text (UTF-16 units on either side), for the calls
// that take one.
template <std::size_t N>
struct WideLiteral {
  WCHAR text[N];
  constexpr const WCHAR* c_str() const { return text; }
};
template <std::size_t N>
constexpr WideLiteral<N> wide_literal(const char (&ascii)[N]) {
  WideLiteral<N> w{};
  for (std::size_t i = 0; i < N; ++i) w.text[i] = static_cast<WCHAR>(ascii[i]);
  return w;
}

// 8-4-4-4-12, upper-case, no braces.
std::string guid_text(const GUID& g);
// The same text parsed; nullopt unless exactly that form (braces allowed).
std::optional<GUID> parse_guid(std::string_view text);

// ---- interfaces -----------------------------------------------------------------------------

#if MW_WIN_REAL_SDK
namespace detail {
template <class T>
constexpr const GUID& interface_id() {
  if constexpr (requires { T::iid; }) {
    return T::iid;
  } else {
    return __mingw_uuidof<T>();
  }
}
}  // namespace detail
// The IID the SDK binds to an interface type; an interface this layer declares itself (one the
// SDK lacks) names its own in `static constexpr GUID iid`.
template <class T>
inline constexpr const GUID& iid_of = detail::interface_id<T>();
#else
// The IID of an interface type: each interface declares `static constexpr GUID iid`.
template <class T>
inline constexpr const GUID& iid_of = T::iid;

struct IUnknown {
  static constexpr GUID iid = make_guid("00000000-0000-0000-C000-000000000046");
  virtual HRESULT QueryInterface(refiid riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

using HSTRING = void*;
enum TrustLevel : std::int32_t { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

struct IInspectable : IUnknown {
  static constexpr GUID iid = make_guid("AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90");
  virtual HRESULT GetIids(ULONG* count, IID** iids) = 0;
  virtual HRESULT GetRuntimeClassName(HSTRING* name) = 0;
  virtual HRESULT GetTrustLevel(TrustLevel* level) = 0;

 protected:
  ~IInspectable() = default;
};

// A marker: the object may be called from any apartment.
struct IAgileObject : IUnknown {
  static constexpr GUID iid = make_guid("94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90");

 protected:
  ~IAgileObject() = default;
};

// Marshalling across apartments; the free-threaded marshaller passes the pointer itself.
struct IMarshal : IUnknown {
  static constexpr GUID iid = make_guid("00000003-0000-0000-C000-000000000046");
  // The one question asked of a marshaller here: does it hand over the direct pointer.
  virtual HRESULT IsFreeThreaded(BOOL* free_threaded) = 0;

 protected:
  ~IMarshal() = default;
};

struct IWeakReference : IUnknown {
  static constexpr GUID iid = make_guid("00000037-0000-0000-C000-000000000046");
  virtual HRESULT Resolve(refiid riid, IInspectable** object) = 0;

 protected:
  ~IWeakReference() = default;
};

struct IWeakReferenceSource : IUnknown {
  static constexpr GUID iid = make_guid("00000038-0000-0000-C000-000000000046");
  virtual HRESULT GetWeakReference(IWeakReference** weak) = 0;

 protected:
  ~IWeakReferenceSource() = default;
};

struct IClassFactory : IUnknown {
  static constexpr GUID iid = make_guid("00000001-0000-0000-C000-000000000046");
  virtual HRESULT CreateInstance(IUnknown* outer, refiid riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// ---- memory and PROPVARIANT -----------------------------------------------------------------

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* p);

using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_BLOB = 65;
inline constexpr VARTYPE VT_CLSID = 72;
inline constexpr VARTYPE VT_VECTOR = 0x1000;
inline constexpr VARTYPE VT_UI1 = 17;

// The subset of the tagged value that attribute stores and events carry. Owned pointers
// (string, blob, interface) are released by PropVariantClear.
struct PROPVARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    std::uint32_t ulVal;
    std::uint64_t uhVal;
    std::int64_t hVal;
    double dblVal;
    GUID* puuid;
    LPWSTR pwszVal;
    IUnknown* punkVal;
    struct {
      std::uint32_t cbSize;
      std::uint8_t* pBlobData;
    } blob;
  };
  PROPVARIANT() : uhVal(0) { blob.pBlobData = nullptr; }
};
using refpropvariant = const PROPVARIANT&;

void PropVariantInit(PROPVARIANT* pv);
HRESULT PropVariantClear(PROPVARIANT* pv);
HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src);

// ---- the free-threaded marshaller -----------------------------------------------------------

// Makes a marshaller aggregated into `outer`: its IUnknown is private to `outer` (which
// releases it on destruction); the IMarshal it gives delegates AddRef, Release and
// QueryInterface to `outer`.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler);
#endif

// ---- live objects ---------------------------------------------------------------------------

// Embed in a COM object's class to have it counted while it lives.
struct ComObjectCounter {
  ComObjectCounter();
  ComObjectCounter(const ComObjectCounter&);
  ComObjectCounter& operator=(const ComObjectCounter&) = default;
  ~ComObjectCounter();
};

// ---- a counted pointer ----------------------------------------------------------------------

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Adopts nothing: adds a reference to `p`.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already owns.
  static ComPtr attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* detach() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
  // For out parameters: releases what is held and gives the slot.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  template <class U>
  HRESULT as(ComPtr<U>* out) const {
    if (!p_) return e_pointer;
    return p_->QueryInterface(iid_of<U>, out->put_void());
  }

 private:
  T* p_ = nullptr;
};

// ---- apartments and instances -----------------------------------------------------------

// Apartments are per thread, as on Windows: CoInitializeEx answers s_ok on a thread's first
// entry, s_false on a repeated one of the same model and rpc_e_changed_mode otherwise; every
// successful entry needs its CoUninitialize. These calls note their calling thread.
inline constexpr DWORD coinit_multithreaded = 0x0;
inline constexpr DWORD coinit_apartmentthreaded = 0x2;
inline constexpr DWORD clsctx_inproc_server = 0x1;
inline constexpr DWORD clsctx_all = 0x17;

inline constexpr HRESULT rpc_e_changed_mode = hr(0x80010106);

#if !MW_WIN_REAL_SDK
HRESULT CoInitializeEx(void* reserved, DWORD co_init);
void CoUninitialize();
#endif

// The multithreaded apartment for the length of one scope on the caller's thread; left again
// only when this scope was the one that entered it.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, coinit_multithreaded)) {}
  ~ComScope() {
    if (result_ == s_ok) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};
#if MW_WIN_REAL_SDK
// CoCreateInstance, except for the classes whose interfaces this layer declares only as its own
// subset (UI Automation's, see uia.hpp): a real object behind those declarations would be called
// through the wrong table, so they answer regdb_e_classnotreg, as on a system without them.
#else
// The classes this layer serves: CUIAutomation and the audio device enumerator; others give
// regdb_e_classnotreg, and a thread outside any apartment co_e_notinitialized.
#endif
HRESULT CoCreateInstance(refguid clsid, IUnknown* outer, DWORD cls_context, refiid iid, void** ppv);

}  // namespace mw::win
