// The clipboard and global memory blocks with the Win32 calls.
#include "mw/win/clipboard.hpp"

#include <windows.h>

namespace mw::win {

BOOL open_clipboard(HWND owner) { return ::OpenClipboard(static_cast<::HWND>(owner)); }
BOOL close_clipboard() { return ::CloseClipboard(); }
BOOL empty_clipboard() { return ::EmptyClipboard(); }
HGLOBAL set_clipboard_data(UINT format, HGLOBAL data) { return ::SetClipboardData(format, data); }
HGLOBAL get_clipboard_data(UINT format) { return ::GetClipboardData(format); }

HGLOBAL global_alloc(UINT flags, std::size_t bytes) { return ::GlobalAlloc(flags, bytes); }
void* global_lock(HGLOBAL block) { return ::GlobalLock(block); }
BOOL global_unlock(HGLOBAL block) { return ::GlobalUnlock(block); }
std::size_t global_size(HGLOBAL block) { return ::GlobalSize(block); }
HGLOBAL global_free(HGLOBAL block) { return ::GlobalFree(block); }

}  // namespace mw::win
