// The camera source class registration under HKLM (the library beside the main program), and
// the check that the class is registered to this program's library.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mw/vcam/camera_publisher.hpp"

namespace mw::vcam {

inline constexpr std::string_view kCameraSourceClsid = "{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A}";
inline constexpr std::string_view kCameraSourceName = "Myrtlewave Camera Source";
inline constexpr std::u16string_view kCameraClassKey =
    u"Software\\Classes\\CLSID\\{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A}";
inline constexpr std::u16string_view kCameraServerKey =
    u"Software\\Classes\\CLSID\\{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A}\\InprocServer32";

// The library's file names, in the order they are looked for; the last is what a missing
// library is reported as. This platform's shared libraries end in ".so".
#ifdef _WIN32
inline constexpr std::string_view kCameraSourceFileNames[] = {"mw-vcam-source.dll",
                                                              "mw_vcam_source.dll"};
#else
inline constexpr std::string_view kCameraSourceFileNames[] = {"mw-vcam-source.so",
                                                              "mw_vcam_source.so"};
#endif

// The running program's path, or the reason it is unknown.
std::expected<std::filesystem::path, std::string> current_program_path();

// The library beside `program` (existing, or the expected path when none exists). Only the
// program's own folder is searched: a library in the folder above it is not registered.
std::expected<std::filesystem::path, std::string> find_camera_source_dll(
    const std::filesystem::path& program);
std::expected<std::filesystem::path, std::string> find_camera_source_dll();

// The library path registered for the class, or none.
std::optional<std::string> registered_source_path();
// Same length and equal when ASCII letters are compared without case.
bool same_library_path(std::string_view a, std::string_view b);
bool camera_registration_status(const std::filesystem::path& program);
bool camera_registration_status();

std::expected<void, CameraError> register_camera_source(const std::filesystem::path& program);
std::expected<void, CameraError> register_camera_source();
std::expected<void, CameraError> unregister_camera_source();

}  // namespace mw::vcam
