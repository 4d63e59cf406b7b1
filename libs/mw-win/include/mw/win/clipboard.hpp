// The clipboard and the movable global memory blocks it trades in (OpenClipboard,
// EmptyClipboard, SetClipboardData, GetClipboardData, CloseClipboard, GlobalAlloc, GlobalLock,
// GlobalUnlock, GlobalSize, GlobalFree).
//
// The clipboard's content lives in a file under the stand-in root, so another process (a test
// reading what the program copied, the program reading what a test put there) sees it. Who has
// it open is this machine's state: a test can make another owner hold it, and then every open
// fails as it does on Windows while another program holds the clipboard.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mw/win/error.hpp"

namespace mw::win {

using UINT = std::uint32_t;
using BOOL = std::int32_t;
#if MW_WIN_REAL_SDK
using ::HWND;
#else
using HWND = void*;
#endif
using HGLOBAL = void*;

inline constexpr UINT cf_text = 1;
inline constexpr UINT cf_bitmap = 2;
inline constexpr UINT cf_dib = 8;
inline constexpr UINT cf_unicodetext = 13;

inline constexpr UINT gmem_fixed = 0x0000;
inline constexpr UINT gmem_moveable = 0x0002;
inline constexpr UINT gmem_zeroinit = 0x0040;

inline constexpr DWORD error_clipboard_not_open = 1418;

// OpenClipboard: nonzero when the clipboard is now open for the calling thread (also when this
// thread already had it open); 0 with error_access_denied while another owner holds it.
BOOL open_clipboard(HWND owner);
// CloseClipboard: 0 with error_clipboard_not_open unless this thread has it open. Handles that
// GetClipboardData gave out are invalid afterwards.
BOOL close_clipboard();
// EmptyClipboard: removes every format; needs the clipboard open on this thread.
BOOL empty_clipboard();
// SetClipboardData: puts the block's bytes on the clipboard under `format`, replacing that
// format, and takes the block (the caller must not free it). Null on failure.
HGLOBAL set_clipboard_data(UINT format, HGLOBAL data);
// GetClipboardData: a block owned by the clipboard holding the format's bytes, valid until the
// clipboard is closed; null (error_clipboard_not_open, or error_success when the format is
// absent, as Windows reports it) otherwise.
HGLOBAL get_clipboard_data(UINT format);

HGLOBAL global_alloc(UINT flags, std::size_t bytes);
// The block's memory; null for an unknown block. Each lock is undone by one global_unlock.
void* global_lock(HGLOBAL block);
// Nonzero while the block stays locked; 0 with error_success when the last lock went, or with
// error_not_locked (158) when it was not locked.
BOOL global_unlock(HGLOBAL block);
std::size_t global_size(HGLOBAL block);
// Null on success, the block itself on failure.
HGLOBAL global_free(HGLOBAL block);

inline constexpr DWORD error_not_locked = 158;

}  // namespace mw::win
