#include "mw/win/power.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "machine.hpp"

namespace mw::win {
namespace {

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
  auto scripted = detail::current_machine()->power.with([](PowerState& p) { return p.scripted_status; });
  *status = scripted ? *scripted : power_status_from_supply_folder("/sys/class/power_supply");
  return true;
}

EXECUTION_STATE set_thread_execution_state(EXECUTION_STATE flags) {
  const auto machine = detail::current_machine();
  detail::note_thread_affine_call(machine, "set_thread_execution_state");
  const auto code = detail::enter_call(*machine, "set_thread_execution_state");
  return machine->power.with([&](PowerState& p) -> EXECUTION_STATE {
    p.calls.push_back(flags);
    if (code) {
      set_last_error(*code);
      return 0;
    }
    const auto self = std::this_thread::get_id();
    const auto held = p.held.find(self);
    // A thread that holds nothing reports es_continuous alone, as on Windows.
    const EXECUTION_STATE previous = held == p.held.end() ? es_continuous : held->second;
    // Without es_continuous the flags only reset the idle timers once; the held state stays.
    if (flags & es_continuous) {
      if (flags == es_continuous) {
        if (held != p.held.end()) p.held.erase(held);
      } else {
        p.held[self] = flags;
      }
    }
    p.last = flags;
    return previous;
  });
}

}  // namespace mw::win
