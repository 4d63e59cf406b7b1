// The owner-only descriptor that the layer's Win32 side creates files with.
#include "mw/win/testing.hpp"

namespace mw::win::detail {
std::vector<std::byte> owner_only_descriptor_bytes(bool for_folder);
}  // namespace mw::win::detail

namespace mw::win::testing {

std::vector<std::byte> owner_only_descriptor(bool for_folder) {
  return detail::owner_only_descriptor_bytes(for_folder);
}

}  // namespace mw::win::testing
