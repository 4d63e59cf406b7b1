// Internal: the kernel objects behind HANDLE values, in the current machine's handle table.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "mw/win/handles.hpp"

namespace mw::win::detail {

struct KernelObject {
  virtual ~KernelObject() = default;
};

// One end of a byte pipe: an anonymous pipe's end, or a named pipe's client connection.
struct PipeObject : KernelObject {
  PipeObject(int f, bool inherit) : fd(f), inheritable(inherit) {}
  ~PipeObject() override {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  bool inheritable;
};

// A file name for a kernel object's name: ASCII letters folded (the object manager compares
// names ignoring case), anything outside [a-z0-9_-] as %XX.
std::string object_file_stem(std::u16string_view name);

HANDLE insert_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> find_handle(HANDLE handle);

template <class T>
std::shared_ptr<T> find_handle_as(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(find_handle(handle));
}

}  // namespace mw::win::detail
