// Power status and the thread's execution state (GetSystemPowerStatus, SetThreadExecutionState).
//
// On this platform the power status is real where Linux tells it: /sys/class/power_supply
// gives the mains "online" flag and the battery "capacity"; a machine without a battery reads
// as battery flag 128 and percentage 255, as Windows reports a desktop. Nothing here can block
// idle sleep: set_thread_execution_state only records the calls and keeps each thread's state,
// as Windows does: the return value is the calling thread's previous state, and a thread's
// state goes when the thread ends. Tests read the record and what holds the machine awake
// through mw/win/testing.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "mw/win/error.hpp"

namespace mw::win {

using BYTE = std::uint8_t;
#if MW_WIN_REAL_SDK
using ::EXECUTION_STATE;
using ::SYSTEM_POWER_STATUS;
#else
using EXECUTION_STATE = DWORD;
#endif

inline constexpr EXECUTION_STATE es_system_required = 0x00000001;
inline constexpr EXECUTION_STATE es_display_required = 0x00000002;
inline constexpr EXECUTION_STATE es_awaymode_required = 0x00000040;
inline constexpr EXECUTION_STATE es_continuous = 0x80000000;

inline constexpr BYTE ac_line_offline = 0;
inline constexpr BYTE ac_line_online = 1;
inline constexpr BYTE ac_line_unknown = 255;
inline constexpr BYTE battery_flag_high = 1;
inline constexpr BYTE battery_flag_low = 2;
inline constexpr BYTE battery_flag_critical = 4;
inline constexpr BYTE battery_flag_charging = 8;
inline constexpr BYTE battery_flag_no_battery = 128;
inline constexpr BYTE battery_flag_unknown = 255;
inline constexpr BYTE battery_percentage_unknown = 255;
inline constexpr DWORD battery_life_unknown = 0xFFFFFFFF;

#if !MW_WIN_REAL_SDK
struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus = 0;
  BYTE BatteryFlag = 0;
  BYTE BatteryLifePercent = 0;
  BYTE SystemStatusFlag = 0;
  DWORD BatteryLifeTime = 0;
  DWORD BatteryFullLifeTime = 0;
};
#endif

// GetSystemPowerStatus: fills *status and returns true; on failure returns false, sets the last
// error and leaves *status untouched.
bool get_system_power_status(SYSTEM_POWER_STATUS* status);

// SetThreadExecutionState: the calling thread's previous state (never 0), or 0 on failure, when
// the thread's state is left as it was. Only recorded here (see above).
EXECUTION_STATE set_thread_execution_state(EXECUTION_STATE flags);

// The status as read from a power_supply folder laid out like /sys/class/power_supply.
SYSTEM_POWER_STATUS power_status_from_supply_folder(const std::filesystem::path& folder);

}  // namespace mw::win
