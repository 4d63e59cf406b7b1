// Windows only (compiled by the windows build): the owner-only descriptor.
#include "mw/base/win32/owner_only.hpp"

#include <sddl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mw::win32 {

SecurityDescriptor owner_only_descriptor(bool for_folder) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> user(size);
  const bool read = size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  const DWORD read_error = ::GetLastError();
  ::CloseHandle(token);
  if (!read) {
    ::SetLastError(read_error);
    return nullptr;
  }
  LPWSTR sid_text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid_text)) return nullptr;
  const std::wstring sid(sid_text);
  ::LocalFree(sid_text);
  // FA: every file right. The folder's grant is inherited by its files and folders (OICI).
  const std::wstring text = L"O:" + sid + L"D:P(A;" + (for_folder ? L"OICI" : L"") + L";FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  return SecurityDescriptor(descriptor);
}

}  // namespace mw::win32
