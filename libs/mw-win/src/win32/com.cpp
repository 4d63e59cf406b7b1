// The Windows build's share of the COM helpers: the live-object count of this layer's and the
// features' own objects (only tests read it, through the Windows test hooks; objects embed the
// counter on both sides), and CoCreateInstance.
#include <atomic>

#include "mw/win/com.hpp"
#include "mw/win/uia.hpp"

namespace mw::win {
namespace {
std::atomic<long> g_live_objects{0};
}  // namespace

ComObjectCounter::ComObjectCounter() { ++g_live_objects; }
ComObjectCounter::ComObjectCounter(const ComObjectCounter&) { ++g_live_objects; }
ComObjectCounter::~ComObjectCounter() { --g_live_objects; }

HRESULT CoCreateInstance(refguid clsid, IUnknown* outer, DWORD cls_context, refiid iid, void** ppv) {
  if (clsid == clsid_cuiautomation) {
    if (ppv) *ppv = nullptr;
    return regdb_e_classnotreg;
  }
  return ::CoCreateInstance(clsid, outer, cls_context, iid, ppv);
}

namespace detail {
// Declared by the Windows test hooks, not in a public header: features have no use for it.
long live_com_object_count() { return g_live_objects.load(); }
}  // namespace detail

}  // namespace mw::win
