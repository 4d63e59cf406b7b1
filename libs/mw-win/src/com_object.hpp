// Internal: what every COM object of the stand-in shares: the scripted-failure gate of a
// method, reference counting, and handing out an interface.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>
#include <type_traits>

#include "machine.hpp"
#include "mw/win/com.hpp"

namespace mw::win::detail {

// The scripted failure of `call`, as an HRESULT, when it must fail now.
inline std::optional<HRESULT> gate(std::string_view call) {
  if (auto code = enter_call(call)) return hr(*code);
  return std::nullopt;
}

template <class T>
HRESULT give(T* iface, void** ppv) {
  iface->AddRef();
  *ppv = iface;
  return s_ok;
}

// Reference counting and QueryInterface over the listed interfaces; IUnknown, and any of
// `AlsoAnswers` (IInspectable for runtime objects), answer with the first. Counted as a live COM
// object for the tests' leak checks.
template <class AlsoAnswers, class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    void* found = nullptr;
    if (riid == iid_of<IUnknown> || riid == iid_of<First> ||
        (!std::is_void_v<AlsoAnswers> && riid == also_answers())) {
      found = static_cast<First*>(this);
    } else {
      (void)((riid == iid_of<Rest> ? (found = static_cast<Rest*>(this), true) : false) || ...);
    }
    *ppv = found;
    if (!found) return e_nointerface;
    AddRef();
    return s_ok;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  static IID also_answers() {
    if constexpr (std::is_void_v<AlsoAnswers>) return IID{};
    else return iid_of<AlsoAnswers>;
  }
  std::atomic<ULONG> refs_{1};
  ComObjectCounter counted_;
};

}  // namespace mw::win::detail

// Reference counting shared by every object of this layer.
#define MW_COM_REFCOUNT                                          \
  ULONG AddRef() override { return ++refs_; }                    \
  ULONG Release() override {                                     \
    ULONG n = --refs_;                                           \
    if (n == 0) delete this;                                     \
    return n;                                                    \
  }                                                              \
  std::atomic<ULONG> refs_{1};                                   \
  ComObjectCounter counted_;
