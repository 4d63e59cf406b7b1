#include "mw/win/power.hpp"

#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "call_gate.hpp"

namespace mw::win {
namespace {

struct PowerScript {
  std::mutex mutex;
  std::optional<SYSTEM_POWER_STATUS> status;
  std::vector<EXECUTION_STATE> calls;
  std::optional<EXECUTION_STATE> last;
};

PowerScript& power_script() {
  static PowerScript s;
  return s;
}

// A thread that never set its state holds es_continuous alone, as on Windows.
thread_local EXECUTION_STATE t_execution_state = es_continuous;

std::optional<std::string> read_word(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  return word;
}

std::optional<int> read_int(const std::filesystem::path& file) {
  auto word = read_word(file);
  if (!word) return std::nullopt;
  try {
    std::size_t used = 0;
    const int v = std::stoi(*word, &used);
    if (used != word->size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

SYSTEM_POWER_STATUS power_status_from_supply_folder(const std::filesystem::path& folder) {
  bool mains_seen = false;
  bool mains_online = false;
  bool battery_seen = false;
  std::optional<int> capacity;
  bool charging = false;
  bool discharging = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto dir = entry.path();
    const auto type = read_word(dir / "type");
    if (!type) continue;
    if (*type == "Mains") {
      mains_seen = true;
      if (read_int(dir / "online").value_or(0) == 1) mains_online = true;
    } else if (*type == "Battery") {
      // Peripheral batteries (mice, headsets) say scope Device and do not power the machine.
      if (read_word(dir / "scope").value_or("") == "Device") continue;
      if (auto present = read_int(dir / "present"); present && *present == 0) continue;
      const auto c = read_int(dir / "capacity");
      if (battery_seen && !c) continue;
      battery_seen = true;
      if (c && !capacity) capacity = c;
      const auto status = read_word(dir / "status").value_or("");
      if (status == "Charging") charging = true;
      if (status == "Discharging") discharging = true;
    }
  }

  SYSTEM_POWER_STATUS s;
  s.BatteryLifeTime = battery_life_unknown;
  s.BatteryFullLifeTime = battery_life_unknown;
  if (mains_seen) s.ACLineStatus = mains_online ? ac_line_online : ac_line_offline;
  else if (battery_seen && (charging || discharging)) s.ACLineStatus = discharging ? ac_line_offline : ac_line_online;
  else if (!battery_seen) s.ACLineStatus = ac_line_online;  // a machine without a battery runs on mains
  else s.ACLineStatus = ac_line_unknown;

  if (!battery_seen) {
    s.BatteryFlag = battery_flag_no_battery;
    s.BatteryLifePercent = battery_percentage_unknown;
    return s;
  }
  if (!capacity || *capacity < 0) {
    s.BatteryFlag = battery_flag_unknown;
    s.BatteryLifePercent = battery_percentage_unknown;
    return s;
  }
  const int percent = *capacity > 100 ? 100 : *capacity;
  s.BatteryLifePercent = static_cast<BYTE>(percent);
  s.BatteryFlag = percent > 66 ? battery_flag_high : percent < 5 ? battery_flag_critical
                  : percent < 33                   ? battery_flag_low
                                                   : 0;
  if (charging) s.BatteryFlag |= battery_flag_charging;
  return s;
}

bool get_system_power_status(SYSTEM_POWER_STATUS* status) {
  if (auto code = detail::enter_call("get_system_power_status")) {
    set_last_error(*code);
    return false;
  }
  if (status == nullptr) {
    set_last_error(error_invalid_parameter);
    return false;
  }
  {
    PowerScript& p = power_script();
    std::lock_guard lock(p.mutex);
    if (p.status) {
      *status = *p.status;
      return true;
    }
  }
  *status = power_status_from_supply_folder("/sys/class/power_supply");
  return true;
}

EXECUTION_STATE set_thread_execution_state(EXECUTION_STATE flags) {
  const auto code = detail::enter_call("set_thread_execution_state");
  PowerScript& p = power_script();
  std::lock_guard lock(p.mutex);
  p.calls.push_back(flags);
  if (code) {
    set_last_error(*code);
    return 0;
  }
  const EXECUTION_STATE previous = t_execution_state;
  // Without es_continuous the flags only reset the idle timers once; the held state stays.
  if (flags & es_continuous) t_execution_state = flags;
  p.last = flags;
  return previous;
}

namespace testing {

void clear_power_script();  // called by reset() in testing.cpp

void set_power_status(std::optional<SYSTEM_POWER_STATUS> status) {
  PowerScript& p = power_script();
  std::lock_guard lock(p.mutex);
  p.status = status;
}

std::vector<EXECUTION_STATE> execution_state_calls() {
  PowerScript& p = power_script();
  std::lock_guard lock(p.mutex);
  return p.calls;
}

std::optional<EXECUTION_STATE> last_execution_state() {
  PowerScript& p = power_script();
  std::lock_guard lock(p.mutex);
  return p.last;
}

void clear_power_script() {
  PowerScript& p = power_script();
  std::lock_guard lock(p.mutex);
  p.status.reset();
  p.calls.clear();
  p.last.reset();
}

}  // namespace testing
}  // namespace mw::win
