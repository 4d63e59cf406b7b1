#include <fmt/format.h>

#include "objects.hpp"

namespace mw::vcam_source::detail {
namespace {

// Hands out the one source built with it. Not an agile identity object: one interface only.
class SourceActivate final : public AttributeForwarder<IMFActivate, false> {
 public:
  SourceActivate(ComPtr<IMFAttributes> attributes, ComPtr<IMFMediaSource> source)
      : AttributeForwarder(std::move(attributes)), source_(std::move(source)) {}

  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == iid_of<IUnknown> || riid == iid_of<IMFActivate> || riid == iid_of<IMFAttributes> ||
        riid == iid_of<IAgileObject>) {
      AddRef();
      *ppv = static_cast<IMFActivate*>(this);
      return s_ok;
    }
    *ppv = nullptr;
    return e_nointerface;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT ActivateObject(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    *ppv = nullptr;
    ComPtr<IUnknown> unk;
    if (HRESULT h = source_->QueryInterface(iid_of<IUnknown>, unk.put_void()); failed(h)) return h;
    if (!unk) return e_pointer;
    HRESULT h = unk->QueryInterface(riid, ppv);
    vcam_log(fmt::format("ActivateObject riid={} -> hr={} ptr_null={}", guid_text(riid), hr_text(h),
                         bool_text(*ppv == nullptr)));
    return h;
  }
  HRESULT ShutdownObject() override { return s_ok; }
  HRESULT DetachObject() override { return s_ok; }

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
  return s_ok;
}

}  // namespace mw::vcam_source::detail
