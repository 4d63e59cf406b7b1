// The one-shot audio checks of the console tool, and the start-up repair of a PC volume that an
// earlier run left muted.
#pragma once

#include <chrono>

#include "mw/app/output.hpp"
#include "mw/loopback/volume.hpp"

namespace mw::app {

// Before anything else of a run: a marker left by a run that muted this PC puts the volume back.
void restore_speaker_at_startup(loopback::MasterVolume& volume, const LoopOutput& output);

// --vmic-probe: 0 when the virtual microphone's capture device is present, else 1.
int vmic_probe(const LoopOutput& output);

// --speaker-probe: listens to the default output for a warm-up and a window, reports what
// arrived, and gives 0 only when audible sound did.
struct SpeakerProbeTiming {
  std::chrono::milliseconds warm_up{700};
  std::chrono::milliseconds window{2500};
};
int speaker_probe(loopback::MasterVolume& volume, const LoopOutput& output, SpeakerProbeTiming timing = {});

}  // namespace mw::app
