// Kernel handles, files and folders, named mutexes and events with the Win32 calls.
#include "mw/win/handles.hpp"

#include <sddl.h>

#include <string>
#include <vector>

#include "mw/win/events.hpp"
#include "wide.hpp"

namespace mw::win {

namespace detail {

// For the Windows test hooks: the descriptor's bytes (self-relative), empty when it cannot be
// made. Wine keeps a file's access list only as mode bits, so the tests read the descriptor
// itself as well as what the file shows.
std::vector<std::byte> owner_only_descriptor_bytes(bool for_folder) {
  const SecurityDescriptor descriptor = owner_only_descriptor(for_folder);
  if (!descriptor) return {};
  const auto* bytes = static_cast<const std::byte*>(descriptor.get());
  return {bytes, bytes + ::GetSecurityDescriptorLength(descriptor.get())};
}

}  // namespace detail

namespace {

// The SDK's form of the layer's security attributes; `descriptor` keeps the owner-only one.
struct NativeAttributes {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  detail::SecurityDescriptor descriptor;
};

// False with the last error set when the owner-only descriptor cannot be made: a file meant for
// secrets is then not created at all rather than created readable by others.
bool native_attributes(const SecurityAttributes* security, bool for_folder, NativeAttributes& out) {
  if (security == nullptr) return true;
  out.attributes.bInheritHandle = security->inherit_handle ? TRUE : FALSE;
  if (!security->owner_only) return true;
  out.descriptor = detail::owner_only_descriptor(for_folder);
  if (!out.descriptor) return false;
  out.attributes.lpSecurityDescriptor = out.descriptor.get();
  return true;
}

}  // namespace

bool close_handle(HANDLE handle) { return ::CloseHandle(handle); }

HANDLE create_mutex(std::u16string_view name, bool initial_owner) {
  const std::wstring wide_name = detail::wide(name);
  // CreateMutexW leaves error_already_exists as the last error when the name was taken and
  // does not clear it otherwise.
  ::SetLastError(ERROR_SUCCESS);
  return ::CreateMutexW(nullptr, initial_owner, detail::or_null(wide_name));
}

HANDLE create_file(const std::filesystem::path& path, DWORD desired_access, DWORD share_mode,
                   const SecurityAttributes* security, CreationDisposition disposition,
                   DWORD flags_and_attributes) {
  NativeAttributes native;
  if (!native_attributes(security, false, native)) return invalid_handle_value;
  return ::CreateFileW(path.c_str(), desired_access, share_mode, security ? &native.attributes : nullptr,
                       static_cast<DWORD>(disposition), flags_and_attributes, nullptr);
}

bool create_directory(const std::filesystem::path& path, const SecurityAttributes* security) {
  NativeAttributes native;
  if (!native_attributes(security, true, native)) return false;
  return ::CreateDirectoryW(path.c_str(), security ? &native.attributes : nullptr);
}

HANDLE create_event(bool manual_reset, bool initial_state) {
  return ::CreateEventW(nullptr, manual_reset, initial_state, nullptr);
}
bool set_event(HANDLE event) { return ::SetEvent(event); }
bool reset_event(HANDLE event) { return ::ResetEvent(event); }

}  // namespace mw::win
