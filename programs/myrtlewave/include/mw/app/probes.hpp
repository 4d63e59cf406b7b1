// --vdisplay-probe: whether the extended-display driver is installed and answering. The
// speaker and microphone probes are in audio_probes.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "mw/app/output.hpp"

namespace mw::app {

// The driver's protocol version when it answered a ping, else nothing.
using PingDisplayDriver = std::function<std::optional<std::uint32_t>()>;

// 0 when the driver answered, else 1 with the two-line advice.
int display_probe(const PingDisplayDriver& ping, const LoopOutput& output);

}  // namespace mw::app
