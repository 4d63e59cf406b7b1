#include "mw/vcam/frame_ring.hpp"
#include "mw/win/environment.hpp"

namespace mw::vcam {

std::optional<std::filesystem::path> ring_path(std::string_view file_name) {
  auto folder = win::product_folder("ProgramData");
  if (!folder) return std::nullopt;
  return *folder / file_name;
}

std::optional<std::filesystem::path> frame_ring_path() { return ring_path(kCameraRingName); }

std::string no_ring_folder_text() { return "ProgramData names no folder for the ring"; }

}  // namespace mw::vcam
