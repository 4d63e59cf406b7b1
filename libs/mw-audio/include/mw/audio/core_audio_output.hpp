// The output host over Core Audio: render endpoints by their friendly names, the shared mix
// format as the default configuration, and streams that keep a shared render client's buffer
// full from a thread of their own.
#pragma once

#include <memory>

#include "mw/audio/output.hpp"

namespace mw::audio {

// The configurations offered beside the mix format are the ones the endpoint accepts in
// shared mode among common rates, at the mix format's channel count, as F32 and I16.
std::unique_ptr<OutputHost> make_core_audio_output_host();

}  // namespace mw::audio
