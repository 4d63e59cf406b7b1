// The COM classes CoCreateInstance can make, beside UI Automation's (each in its own area).
#pragma once

#include "mw/win/com.hpp"

namespace mw::win::detail {

// The audio device enumerator (clsid_mmdeviceenumerator).
HRESULT create_device_enumerator(refiid riid, void** object);

// The shell's file-open dialog (clsid_file_open_dialog).
HRESULT create_file_open_dialog(refiid riid, void** object);

}  // namespace mw::win::detail
