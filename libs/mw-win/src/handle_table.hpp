// Internal: the kernel objects behind HANDLE values, in the current machine's handle table.
#pragma once

#include <memory>

#include "mw/win/handles.hpp"

namespace mw::win::detail {

struct KernelObject {
  virtual ~KernelObject() = default;
};

HANDLE insert_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> find_handle(HANDLE handle);

template <class T>
std::shared_ptr<T> find_handle_as(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(find_handle(handle));
}

}  // namespace mw::win::detail
