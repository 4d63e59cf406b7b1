// Internal: what the testing library reads from the Media Foundation objects of this layer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mw/win/mf.hpp"

namespace mw::win::detail {

// The filters added to a sensor profile made by MFCreateSensorProfile, by stream, as UTF-8.
std::vector<std::pair<UINT32, std::string>> sensor_profile_filters(IMFSensorProfile* profile);

}  // namespace mw::win::detail
