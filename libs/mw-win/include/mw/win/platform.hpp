// Which side of the layer a translation unit sees. A Windows build names the real API: the
// layer's headers then bring in the SDK and map its types and calls into mw::win, and the
// stand-in's sources are not compiled. Everywhere else the stand-in declares them itself.
//
// MW_WIN_CHECK_STAND_IN keeps the stand-in's declarations even under a Windows compiler, so a
// check can compile them beside the real SDK.
#pragma once

#if defined(_WIN32) && !defined(MW_WIN_CHECK_STAND_IN)
#define MW_WIN_REAL_SDK 1
#else
#define MW_WIN_REAL_SDK 0
#endif

// Marks a shared library's entry point as exported: visibility on ELF; on Windows the module
// definition file lists the exports.
#if defined(_WIN32)
#define MW_WIN_DLL_EXPORT
#else
#define MW_WIN_DLL_EXPORT __attribute__((visibility("default")))
#endif
