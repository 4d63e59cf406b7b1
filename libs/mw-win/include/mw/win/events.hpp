// Unnamed event objects (CreateEventW, SetEvent, ResetEvent); waited on with
// wait_for_single_object (process.hpp) and closed with close_handle.
#pragma once

#include "mw/win/handles.hpp"

namespace mw::win {

// An unnamed event without security attributes: manual-reset or auto-reset, signalled or not.
// NULL_HANDLE with the last error set on failure.
HANDLE create_event(bool manual_reset, bool initial_state);
bool set_event(HANDLE event);
bool reset_event(HANDLE event);

}  // namespace mw::win
