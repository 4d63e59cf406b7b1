// The shell's folder dialogs: the file-open dialog object (CoCreateInstance of
// clsid_file_open_dialog: IFileOpenDialog, with IShellItemArray and IShellItem for its answer)
// and SHBrowseForFolderW with SHGetPathFromIDListW.
//
// Simulated: showing either dialog opens a modal desktop window that waits until the script
// answers it with folders or a cancel (the thread's posted messages are dispatched meanwhile,
// and an owner window is disabled until the answer). With no desktop-control server and no
// answer queued by a test, a dialog is cancelled at once. Every method is fault-injectable by
// its snake_case name (file_open_dialog_show, shell_item_array_get_item_at, …).
#pragma once

#include <cstdint>

#include "mw/win/com.hpp"

namespace mw::win {

using UINT = std::uint32_t;

inline constexpr CLSID clsid_file_open_dialog = make_guid("DC1C5A9C-E88A-4DDE-A5A1-60F82A20AEF7");

inline constexpr DWORD fos_pickfolders = 0x20;
inline constexpr DWORD fos_forcefilesystem = 0x40;
inline constexpr DWORD fos_allowmultiselect = 0x200;
inline constexpr DWORD fos_pathmustexist = 0x800;
// The HRESULT a dialog answers when the user cancelled it (ERROR_CANCELLED).
inline constexpr HRESULT hresult_cancelled = hr(0x800704C7);

#if MW_WIN_REAL_SDK
}  // namespace mw::win
#include <shobjidl.h>
namespace mw::win {
using ::IFileOpenDialog;
using ::IShellItem;
using ::IShellItemArray;
using ::SIGDN;
using ::SIGDN_FILESYSPATH;
#else
enum SIGDN : std::uint32_t { SIGDN_FILESYSPATH = 0x80058000 };

struct IShellItem : IUnknown {
  static constexpr GUID iid = make_guid("43826D1E-E718-42EE-BC55-A1E261C37BFE");
  // The path in task memory (CoTaskMemFree).
  virtual HRESULT GetDisplayName(SIGDN name_kind, LPWSTR* name) = 0;

 protected:
  ~IShellItem() = default;
};

struct IShellItemArray : IUnknown {
  static constexpr GUID iid = make_guid("B63EA76D-1F85-456F-A19C-48159EFA858B");
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT GetItemAt(DWORD index, IShellItem** item) = 0;

 protected:
  ~IShellItemArray() = default;
};

struct IFileOpenDialog : IUnknown {
  static constexpr GUID iid = make_guid("D57C7288-D4AD-4768-BE02-9D969532D960");
  // Modal until answered: s_ok, hresult_cancelled, or a failure.
  virtual HRESULT Show(void* owner) = 0;
  virtual HRESULT SetOptions(DWORD options) = 0;
  virtual HRESULT GetOptions(DWORD* options) = 0;
  virtual HRESULT SetTitle(LPCWSTR title) = 0;
  virtual HRESULT GetResult(IShellItem** item) = 0;
  virtual HRESULT GetResults(IShellItemArray** items) = 0;

 protected:
  ~IFileOpenDialog() = default;
};
#endif

// ---- the older folder browser ---------------------------------------------------------------
inline constexpr UINT bif_returnonlyfsdirs = 0x0001;
inline constexpr UINT bif_newdialogstyle = 0x0040;
inline constexpr std::size_t max_path = 260;

struct ItemIdList;  // a chosen folder; freed with CoTaskMemFree
using pidlist_absolute = ItemIdList*;
using BFFCALLBACK = int (*)(void* window, UINT message, std::intptr_t l_param, std::intptr_t data);

// The layer's own structure on either side (texts as UTF-16 units); the Windows side fills the
// system's from it.
struct BROWSEINFOW {
  void* hwndOwner;
  const ItemIdList* pidlRoot;
  char16_t* pszDisplayName;  // at least max_path units, or null
  const char16_t* lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  std::intptr_t lParam;
  int iImage;
};

// Modal until answered: the chosen folder, null when cancelled (or failed).
pidlist_absolute sh_browse_for_folder(BROWSEINFOW* info);
// The folder's path into `path` (max_path units with the terminator); false when it has none
// or it is longer.
bool sh_get_path_from_id_list(const ItemIdList* list, char16_t* path);

}  // namespace mw::win
