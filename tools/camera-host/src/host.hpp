// What the camera host does differently per platform: where the library comes from, how it
// is loaded, and writing the newest picture.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "mw/win/com.hpp"

namespace mw::tools::camera_host {

inline constexpr win::GUID kClassId = win::make_guid("9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A");

using GetClassObjectFn = win::HRESULT (*)(win::refiid, win::refiid, void**);

// The library path registered for the camera source class, when there is one.
std::optional<std::string> registered_library();
// Writes the registration the main program makes (class key, InprocServer32, ThreadingModel).
bool write_registration(const std::string& library);
// Loads `library` (never unloaded) and finds its DllGetClassObject; the error says why not.
std::expected<GetClassObjectFn, std::string> load_class_object_entry(const std::string& library);
// The newest picture as an RGBA PNG (the sample's bytes are blue, green, red, alpha).
bool write_png(const std::string& path, const std::vector<std::uint8_t>& bgra, std::uint32_t w,
               std::uint32_t h);

}  // namespace mw::tools::camera_host
