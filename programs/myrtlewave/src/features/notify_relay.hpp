// The phone's notifications relayed back to it when the user switched the relay on (the
// marker file notify-relay.enabled). Stateless: the marker is read anew for every notification.
#pragma once

#include "mw/app/app_context.hpp"
#include "mw/net/network.hpp"

namespace mw::app::notify_relay {

// Whether the user switched on the forwarding of desktop notifications.
bool enabled();
// Creates or removes the marker; false when that failed.
bool set_enabled(bool on);
// Event: one notification, relayed back when enabled.
void on(AppContext& app, const net::event::Notification& e);

}  // namespace mw::app::notify_relay
