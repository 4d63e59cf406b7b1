// Internal: what every COM object of the stand-in shares: the scripted-failure gate of a
// method, reference counting, and handing out an interface.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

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
