// The live-object count kept by the layer's Win32 side.
#include "mw/win/testing.hpp"

namespace mw::win::detail {
long live_com_object_count();
}  // namespace mw::win::detail

namespace mw::win::testing {

std::int64_t live_com_objects() { return detail::live_com_object_count(); }

}  // namespace mw::win::testing
