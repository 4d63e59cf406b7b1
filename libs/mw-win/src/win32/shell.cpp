// The shell's calls with the Win32 API: ShellExecuteW, SHFileOperationW, the folder browser and
// SHGetFileInfoW.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "mw/win/file_operation.hpp"
#include "mw/win/gdi.hpp"
#include "mw/win/shell.hpp"
#include "mw/win/shell_dialogs.hpp"
#include "wide.hpp"

namespace mw::win {

HINSTANCE_RESULT shell_execute(HWND owner, std::u16string_view verb, std::u16string_view file,
                               std::u16string_view parameters, std::u16string_view directory, int show) {
  const std::wstring v = detail::wide(verb), f = detail::wide(file), p = detail::wide(parameters),
                     d = detail::wide(directory);
  const ::HINSTANCE result = ::ShellExecuteW(static_cast<::HWND>(owner), detail::or_null(v), f.c_str(),
                                             detail::or_null(p), detail::or_null(d), show);
  return reinterpret_cast<HINSTANCE_RESULT>(result);
}

int sh_file_operation(ShFileOpStruct& operation) {
  // Both lists end in a second NUL: the copies get it from the string's own terminator.
  std::wstring from = detail::wide(operation.p_from);
  std::wstring to = detail::wide(operation.p_to);
  if (from.empty() || from.back() != L'\0') from.push_back(L'\0');
  if (!to.empty() && to.back() != L'\0') to.push_back(L'\0');
  ::SHFILEOPSTRUCTW op{};
  op.hwnd = static_cast<::HWND>(operation.hwnd);
  op.wFunc = operation.w_func;
  op.pFrom = from.c_str();
  op.pTo = to.empty() ? nullptr : to.c_str();
  op.fFlags = operation.f_flags;
  const int result = ::SHFileOperationW(&op);
  operation.f_any_operations_aborted = op.fAnyOperationsAborted != FALSE;
  return result;
}

pidlist_absolute sh_browse_for_folder(BROWSEINFOW* info) {
  ::BROWSEINFOW b{};
  b.hwndOwner = static_cast<::HWND>(info->hwndOwner);
  b.pidlRoot = reinterpret_cast<PCIDLIST_ABSOLUTE>(info->pidlRoot);
  b.pszDisplayName = detail::w(info->pszDisplayName);
  b.lpszTitle = detail::w(info->lpszTitle);
  b.ulFlags = info->ulFlags;
  // The layer's callback has the system's shape (the window handle spelled void*).
  b.lpfn = reinterpret_cast<::BFFCALLBACK>(info->lpfn);
  b.lParam = info->lParam;
  const PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&b);
  info->iImage = b.iImage;
  return reinterpret_cast<pidlist_absolute>(chosen);
}

bool sh_get_path_from_id_list(const ItemIdList* list, char16_t* path) {
  return ::SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(list), detail::w(path));
}

DWORD_PTR sh_get_file_info(const char16_t* path, DWORD file_attributes, SHFILEINFOW* info, UINT info_size,
                           UINT flags) {
  if (!info || info_size < sizeof(SHFILEINFOW)) return 0;
  // The system's structure is filled and handed over field by field, whichever shape the
  // layer's takes.
  ::SHFILEINFOW system{};
  const DWORD_PTR result = ::SHGetFileInfoW(detail::w(path), file_attributes, &system,
                                            sizeof system, flags);
  info->hIcon = reinterpret_cast<decltype(info->hIcon)>(system.hIcon);
  info->iIcon = system.iIcon;
  info->dwAttributes = system.dwAttributes;
  std::transform(std::begin(system.szDisplayName), std::end(system.szDisplayName), std::begin(info->szDisplayName),
                 [](wchar_t c) { return static_cast<std::remove_cvref_t<decltype(info->szDisplayName[0])>>(c); });
  std::transform(std::begin(system.szTypeName), std::end(system.szTypeName), std::begin(info->szTypeName),
                 [](wchar_t c) { return static_cast<std::remove_cvref_t<decltype(info->szTypeName[0])>>(c); });
  return result;
}

}  // namespace mw::win
