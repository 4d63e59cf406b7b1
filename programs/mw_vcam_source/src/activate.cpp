#include <fmt/format.h>

#include "objects.hpp"

namespace mw::vcam_source::detail {
namespace {

// Hands out the one source built with it. Not an agile identity object: one interface only.
class SourceActivate final : public AttributeForwarder<IMFActivate, false> {
 public:
  SourceActivate(ComPtr<IMFAttributes> attributes, ComPtr<IMFMediaSource> source)
      : AttributeForwarder(std::move(attributes)), source_(std::move(source)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFActivate> || riid == iid_of<IMFAttributes> ||
        riid == iid_of<IAgileObject>) {
      AddRef();
      *ppv = static_cast<IMFActivate*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT ActivateObject(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IUnknown> unk;
    if (HRESULT h = source_->QueryInterface(iid_of<IUnknown>, unk.put_void()); FAILED(h)) return h;
    if (!unk) return E_POINTER;
    HRESULT h = unk->QueryInterface(riid, ppv);
    vcam_log(fmt::format("ActivateObject riid={} -> hr={} ptr_null={}", guid_text(riid), hr_text(h),
                         bool_text(*ppv == nullptr)));
    return h;
  }
  HRESULT ShutdownObject() override { return S_OK; }
  HRESULT DetachObject() override { return S_OK; }

 private:
  ~SourceActivate() = default;
  ComPtr<IMFMediaSource> source_;
  std::atomic<ULONG> refs_{1};
  ComObjectCounter counted_;
};

}  // namespace

HRESULT make_source_activate(ComPtr<IMFAttributes> attributes, ComPtr<IMFMediaSource> source,
                             IMFActivate** out) {
  *out = new SourceActivate(std::move(attributes), std::move(source));
  return S_OK;
}

}  // namespace mw::vcam_source::detail
