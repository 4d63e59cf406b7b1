// Small texts and times the room's files share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mw/base/clock.hpp"
#include "mw/link/datachannel_messages.hpp"
#include "mw/link/enrol.hpp"

namespace mw::link {

inline MonoTime mono_now() { return MonoTime(mw::Clock::now().time_since_epoch()); }

inline std::string tagged(std::string_view message, ViewerId viewer) {
  return tag_with_viewer(message, viewer).value_or(std::string(message));
}

inline std::string_view bool_word(bool b) { return b ? "true" : "false"; }

}  // namespace mw::link
