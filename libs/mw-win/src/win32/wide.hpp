// Internal to the Windows side: the layer's UTF-16 texts as the W calls take them, and the
// owner-only security descriptor that files and folders holding secrets are created with.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

namespace mw::win::detail {

// char16_t and wchar_t are both UTF-16 units here; a copy also gives the call its terminator.
inline std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// A W call's argument that is null when the layer's text is empty.
inline const wchar_t* or_null(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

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

}  // namespace mw::win::detail
