// The AI conversation shared with the phone: the console's `ai <message>` adds a turn, and the
// phone's snapshots are shown as one line. Stateless: the phone holds the conversation.
#pragma once

#include <string_view>

#include "mw/app/app_context.hpp"
#include "mw/net/network.hpp"

namespace mw::app::conversation {

// Console: "ai <message>" (an empty message prints the usage line).
void add_turn(AppContext& app, std::string_view message);
// Event: the conversation as the phone has it now.
void on(AppContext& app, const net::event::Conversation& e);

}  // namespace mw::app::conversation
