// Drawing and capture on the simulated desktop (GetDC, CreateCompatibleDC,
// CreateCompatibleBitmap, CreateDIBSection, SelectObject, PrintWindow, BitBlt, GetDIBits,
// DeleteObject, DeleteDC, ReleaseDC) and the shell's file icons (SHGetFileInfoW, DrawIconEx,
// DestroyIcon).
//
// Simulated: a window's picture is drawn with Cairo and Pango (its fill colour, a title bar
// with its title and its text) once per size and title and kept, so a capture costs a copy.
// The screen is the visible, non-minimised windows painted bottom to top over the desktop
// colour. Only 32-bit pixels (blue, green, red, fourth byte) are supported; GetDIBits reads
// them top-down or bottom-up as the header asks.
//
// A file's icon is the icon file of the simulated process whose image it is (PNG or JPEG),
// one a test set for the path, or a drawn default for any other file that exists; a path
// that names nothing has no icon.
#pragma once

#include <cstdint>

#include "mw/win/desktop.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
using ::BITMAPINFO;
using ::BITMAPINFOHEADER;
using ::DWORD_PTR;
using ::HBITMAP;
using ::HBRUSH;
using ::HDC;
using ::HGDIOBJ;
using ::HICON;
using ::RGBQUAD;
#else
struct DeviceContext;
struct GdiObject;
struct IconObject;
struct BrushObject;
using HDC = DeviceContext*;
using HGDIOBJ = GdiObject*;
using HBITMAP = GdiObject*;
using HICON = IconObject*;
using HBRUSH = BrushObject*;
using DWORD_PTR = std::uintptr_t;
#endif

inline constexpr DWORD bi_rgb = 0;
inline constexpr UINT dib_rgb_colors = 0;
inline constexpr DWORD srccopy = 0x00CC0020;
inline constexpr UINT pw_renderfullcontent = 0x00000002;
inline constexpr UINT di_normal = 0x0003;
inline constexpr UINT shgfi_icon = 0x000000100;

#if !MW_WIN_REAL_SDK
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct RGBQUAD {
  std::uint8_t rgbBlue;
  std::uint8_t rgbGreen;
  std::uint8_t rgbRed;
  std::uint8_t rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
#endif

// The layer's own on both sides: its names are UTF-16 as everywhere in the layer.
struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  char16_t szDisplayName[260];
  char16_t szTypeName[80];
};

// GetDC: the screen's context for a null window, else the window's. Null on failure.
HDC get_dc(HWND window);
// CreateCompatibleDC: a memory context holding a 1 x 1 bitmap until another is selected.
HDC create_compatible_dc(HDC dc);
// CreateCompatibleBitmap: zero-filled 32-bit pixels; null for a size not above 0 or too large.
HBITMAP create_compatible_bitmap(HDC dc, int width, int height);
// CreateDIBSection: a 32-bit BI_RGB section whose pixels are at `*bits` until it is deleted.
HBITMAP create_dib_section(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                           DWORD offset);
// SelectObject of a bitmap into a memory context: the bitmap it replaces, or null.
HGDIOBJ select_object(HDC dc, HGDIOBJ object);
// PrintWindow: the window's picture into the context's bitmap at 0, 0.
bool print_window(HWND window, HDC dc, UINT flags);
// BitBlt with srccopy; a screen or window context as source reads the desktop's picture.
bool bit_blt(HDC destination, int x, int y, int width, int height, HDC source, int source_x,
             int source_y, DWORD rop);
// GdiFlush: drawing still queued for this thread is done, so a DIB section's pixels can be read.
bool gdi_flush();
// GetDIBits: the lines copied, 0 on failure. With null `bits` only the header is completed.
int get_di_bits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
                UINT usage);
bool delete_object(HGDIOBJ object);
bool delete_dc(HDC dc);
// ReleaseDC: 1 when released.
int release_dc(HWND window, HDC dc);

// SHGetFileInfoW with shgfi_icon: non-zero with `info->hIcon` set (32 x 32), 0 without an icon.
DWORD_PTR sh_get_file_info(const char16_t* path, DWORD file_attributes, SHFILEINFOW* info,
                           UINT info_size, UINT flags);
// DrawIconEx: the icon scaled to width x height over what the bitmap holds.
bool draw_icon_ex(HDC dc, int x, int y, HICON icon, int width, int height, UINT step,
                  HBRUSH flicker_free_brush, UINT flags);
bool destroy_icon(HICON icon);

}  // namespace mw::win
