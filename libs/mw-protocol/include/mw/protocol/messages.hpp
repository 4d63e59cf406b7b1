// Every message record of the phone protocol, with its encoders and decoders.
#pragma once

#include "mw/protocol/handshake_messages.hpp"
#include "mw/protocol/media_messages.hpp"
#include "mw/protocol/input_messages.hpp"
#include "mw/protocol/screen_messages.hpp"
#include "mw/protocol/transfer_messages.hpp"
#include "mw/protocol/apps_messages.hpp"
#include "mw/protocol/system_messages.hpp"
#include "mw/protocol/agent_messages.hpp"
#include "mw/protocol/conversation_messages.hpp"
