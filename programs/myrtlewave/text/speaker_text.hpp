// The PC-sound capture's state as the tray and the statistics rows tell it to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mw::app {

// The PC-sound capture's state, as its pump reports it.
struct SpeakerStatus {
  enum class Kind : std::uint8_t { Idle, Failed, Silent, Dropping, MuteUndone };
  Kind kind = Kind::Idle;
  std::uint8_t reason = 0;      // Failed
  std::uint8_t sub_reason = 0;  // Failed reason 4
  std::uint64_t dropped = 0;    // Dropping
  friend bool operator==(const SpeakerStatus&, const SpeakerStatus&) = default;
};

// The tray menu's detail of the speaker row (Idle or unavailable: whether the phone plays it).
std::string speaker_detail_text(const std::optional<SpeakerStatus>& status, bool phone_speaker_on, bool chinese);
// The statistics row's text for a status that is not Idle.
std::string speaker_problem_text(const SpeakerStatus& status, bool chinese);

}  // namespace mw::app
