#include "mw/vcam/frame_ring.hpp"
#include "mw/win/environment.hpp"

namespace mw::vcam {

std::filesystem::path ring_path(std::string_view file_name) {
  auto base = win::get_environment_variable("ProgramData");
  std::filesystem::path folder = base ? std::filesystem::path(*base) : std::filesystem::path("C:\\ProgramData");
  return folder / win::kProductFolderName / file_name;
}

std::filesystem::path frame_ring_path() { return ring_path(kCameraRingName); }

}  // namespace mw::vcam
