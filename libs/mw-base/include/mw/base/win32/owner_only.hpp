// Windows only: the security descriptor that files and folders holding secrets are created
// with. mw-base's file helpers and mw-win's Windows side both give it to CreateFileW and
// CreateDirectoryW, so that such a file never exists, even briefly, with the folder's rights.
#pragma once

#include <windows.h>

#include <memory>

namespace mw::win32 {

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// Owned by the user this process runs as, with a protected access list granting that user
// alone full control: nothing is inherited from the folder above, and an administrator's
// process still makes the file its user's rather than the Administrators group's. With
// `for_folder` the grant is inherited by what is created inside. Null with the last error set
// when the process's user cannot be read.
SecurityDescriptor owner_only_descriptor(bool for_folder);

}  // namespace mw::win32
