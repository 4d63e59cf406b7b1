#include "mw/win/com.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "machine.hpp"

namespace mw::win {
namespace {

// The free-threaded marshaller, aggregated: its own IUnknown is private to the outer object,
// and the IMarshal it hands out delegates identity and lifetime to the outer object.
class FreeThreadedMarshaler final : public IMarshal {
 public:
  explicit FreeThreadedMarshaler(IUnknown* outer) : inner_(this), outer_(outer) {}

  HRESULT QueryInterface(refiid riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }
  HRESULT IsFreeThreaded(BOOL* free_threaded) override {
    if (!free_threaded) return e_pointer;
    *free_threaded = bool_true;
    return s_ok;
  }

  IUnknown* inner() { return &inner_; }

 private:
  struct Inner final : IUnknown {
    explicit Inner(FreeThreadedMarshaler* self) : self(self) {}
    HRESULT QueryInterface(refiid riid, void** ppv) override {
      if (!ppv) return e_pointer;
      if (riid == iid_of<IUnknown>) {
        *ppv = static_cast<IUnknown*>(this);
      } else if (riid == iid_of<IMarshal>) {
        *ppv = static_cast<IMarshal*>(self);
      } else {
        *ppv = nullptr;
        return e_nointerface;
      }
      static_cast<IUnknown*>(*ppv)->AddRef();
      return s_ok;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override {
      ULONG n = --count;
      if (n == 0) delete self;
      return n;
    }
    FreeThreadedMarshaler* self;
    std::atomic<ULONG> count{1};
  };

  Inner inner_;
  IUnknown* outer_;
  ComObjectCounter counted_;
};

}  // namespace

void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void CoTaskMemFree(void* p) { std::free(p); }

void PropVariantInit(PROPVARIANT* pv) {
  pv->vt = VT_EMPTY;
  pv->uhVal = 0;
  pv->blob.pBlobData = nullptr;
}

HRESULT PropVariantClear(PROPVARIANT* pv) {
  if (!pv) return s_ok;
  switch (pv->vt) {
    case VT_UNKNOWN:
      if (pv->punkVal) pv->punkVal->Release();
      break;
    case VT_CLSID: CoTaskMemFree(pv->puuid); break;
    case VT_LPWSTR: CoTaskMemFree(pv->pwszVal); break;
    case VT_BLOB:
    case VT_VECTOR | VT_UI1: CoTaskMemFree(pv->blob.pBlobData); break;
    default: break;
  }
  PropVariantInit(pv);
  return s_ok;
}

HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src) {
  if (!dest || !src) return e_pointer;
  PROPVARIANT out;
  out.vt = src->vt;
  switch (src->vt) {
    case VT_UNKNOWN:
      out.punkVal = src->punkVal;
      if (out.punkVal) out.punkVal->AddRef();
      break;
    case VT_CLSID:
      out.puuid = nullptr;
      if (src->puuid) {
        out.puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
        *out.puuid = *src->puuid;
      }
      break;
    case VT_LPWSTR: {
      out.pwszVal = nullptr;
      if (src->pwszVal) {
        std::size_t n = std::char_traits<char16_t>::length(src->pwszVal) + 1;
        out.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(char16_t)));
        std::memcpy(out.pwszVal, src->pwszVal, n * sizeof(char16_t));
      }
      break;
    }
    case VT_BLOB:
    case VT_VECTOR | VT_UI1:
      out.blob.cbSize = src->blob.cbSize;
      out.blob.pBlobData = static_cast<std::uint8_t*>(CoTaskMemAlloc(src->blob.cbSize));
      if (src->blob.cbSize) std::memcpy(out.blob.pBlobData, src->blob.pBlobData, src->blob.cbSize);
      break;
    default: out.uhVal = src->uhVal; break;
  }
  *dest = out;
  return s_ok;
}

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) {
  if (!marshaler) return e_pointer;
  *marshaler = nullptr;
  if (auto code = detail::enter_call("CoCreateFreeThreadedMarshaler")) return hr(*code);
  if (!outer) return e_invalidarg;
  auto* m = new (std::nothrow) FreeThreadedMarshaler(outer);
  if (!m) return e_outofmemory;
  *marshaler = m->inner();
  return s_ok;
}

ComObjectCounter::ComObjectCounter() { ++detail::process_record().live_com_objects; }
ComObjectCounter::ComObjectCounter(const ComObjectCounter&) { ++detail::process_record().live_com_objects; }
ComObjectCounter::~ComObjectCounter() { --detail::process_record().live_com_objects; }

}  // namespace mw::win
