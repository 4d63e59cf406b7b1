// The software virtual camera: whether the system supports it, and its creation and start
// through Media Foundation with this program's camera source class.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "mw/vcam/camera_publisher.hpp"

namespace mw::vcam {

bool virtual_camera_supported();
// The camera (started or not) under `friendly_name`, or the failure text.
std::expected<CreatedCamera, std::string> create_virtual_camera(std::string_view friendly_name);

// A Windows error as "<message> (0xXXXXXXXX)".
std::string hresult_text(std::int32_t hr);

// The platform side of camera publishing on this system.
CameraPlatform system_camera_platform();

}  // namespace mw::vcam
