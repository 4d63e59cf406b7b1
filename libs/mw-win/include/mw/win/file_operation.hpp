// The shell's file operation (SHFileOperationW), delete-to-the-bin only.
//
// This platform's bin is the freedesktop.org home trash ($XDG_DATA_HOME/Trash, else
// $HOME/.local/share/Trash): a deleted file is renamed into its "files" folder beside a
// ".trashinfo" record, so the desktop's trash can restore it. Nothing is ever deleted: a call
// without the undo flag, a copy, a move or a rename is refused, and so is a file on another
// file system than the trash (it would need a copy). Every call is recorded in the desktop log;
// testing::fail_call("sh_file_operation", code) makes it return that code.
#pragma once

#include <cstdint>
#include <string>

#include "mw/win/error.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
using ::HWND;
#else
using HWND = void*;
#endif

inline constexpr std::uint32_t fo_move = 1;
inline constexpr std::uint32_t fo_copy = 2;
inline constexpr std::uint32_t fo_delete = 3;
inline constexpr std::uint32_t fo_rename = 4;

inline constexpr std::uint16_t fof_silent = 0x0004;
inline constexpr std::uint16_t fof_noconfirmation = 0x0010;
inline constexpr std::uint16_t fof_allowundo = 0x0040;
inline constexpr std::uint16_t fof_noerrorui = 0x0400;

struct ShFileOpStruct {
  HWND hwnd = nullptr;
  std::uint32_t w_func = 0;
  std::u16string p_from;  // NUL-separated list ended by a second NUL
  std::u16string p_to;
  std::uint16_t f_flags = 0;
  bool f_any_operations_aborted = false;
};

// 0 on success, else an error code (error_file_not_found, error_not_same_device, ...).
int sh_file_operation(ShFileOpStruct& operation);

}  // namespace mw::win
