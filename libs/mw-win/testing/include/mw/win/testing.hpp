// Everything a test uses to script the Windows stand-in and read its records: the simulated
// machine it makes, scripted failures and call counts, and each area's scripts and recorders.
// It comes with the mw::win-testing library, which no shipped program links.
#pragma once

#include "mw/win/testing/audio.hpp"
#include "mw/win/testing/clipboard.hpp"
#include "mw/win/testing/com.hpp"
#include "mw/win/testing/console.hpp"
#include "mw/win/testing/controls.hpp"
#include "mw/win/testing/desktop.hpp"
#include "mw/win/testing/display.hpp"
#include "mw/win/testing/environment.hpp"
#include "mw/win/testing/input.hpp"
#include "mw/win/testing/machine.hpp"
#include "mw/win/testing/message_box.hpp"
#include "mw/win/testing/mf.hpp"
#include "mw/win/testing/named_pipe.hpp"
#include "mw/win/testing/power.hpp"
#include "mw/win/testing/random.hpp"
#include "mw/win/testing/registry.hpp"
#include "mw/win/testing/sessions.hpp"
#include "mw/win/testing/shell.hpp"
#include "mw/win/testing/shell_dialogs.hpp"
#include "mw/win/testing/uia.hpp"
#include "mw/win/testing/user_notifications.hpp"
#include "mw/win/testing/windowing.hpp"
