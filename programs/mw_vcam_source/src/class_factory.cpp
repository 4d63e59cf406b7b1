#include <fmt/format.h>

#include "objects.hpp"

namespace mw::vcam_source {
namespace detail {
namespace {

class SourceClassFactory final : public AgileObject<SourceClassFactory>, public IClassFactory {
 public:
  MW_AGILE_IUNKNOWN
  void* own_interface(refiid riid) {
    return riid == iid_of<IClassFactory> ? static_cast<IClassFactory*>(this) : nullptr;
  }

  HRESULT CreateInstance(IUnknown* outer, refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    *ppv = nullptr;
    if (outer) return class_e_noaggregation;
    return build_source(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return s_ok; }

 private:
  friend class AgileObject<SourceClassFactory>;
  ~SourceClassFactory() = default;
};

}  // namespace
}  // namespace detail

HRESULT make_class_factory(refiid riid, void** ppv) {
  auto* factory = new detail::SourceClassFactory();
  HRESULT h = factory->QueryInterface(riid, ppv);
  factory->Release();
  return h;
}

}  // namespace mw::vcam_source

using namespace mw::vcam_source;
using namespace mw::win;

#define MW_EXPORT MW_WIN_DLL_EXPORT

extern "C" {

MW_EXPORT HRESULT DllGetClassObject(refiid rclsid, refiid riid, void** ppv) {
  if (!ppv) return e_pointer;
  vcam_log(fmt::format("DllGetClassObject rclsid={} riid={}", guid_text(rclsid), guid_text(riid)));
  if (rclsid != kSourceClassId) return class_e_classnotavailable;
  HRESULT h = make_class_factory(riid, ppv);
  vcam_log(fmt::format("DllGetClassObject -> {}", hr_text(h)));
  return h;
}

// The library never lets itself be unloaded; registration is the main program's job.
static HRESULT always_false() { return s_false; }
MW_EXPORT HRESULT DllCanUnloadNow() { return always_false(); }
MW_EXPORT HRESULT DllRegisterServer() { return always_false(); }
MW_EXPORT HRESULT DllUnregisterServer() { return always_false(); }

}  // extern "C"
