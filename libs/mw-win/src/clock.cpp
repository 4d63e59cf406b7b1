#include "mw/win/clock.hpp"

#include <chrono>
#include <thread>

#include "machine.hpp"

namespace mw::win {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;

std::int64_t real_filetime() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpochAsFileTime + since_1970.count() / 100;
}

}  // namespace

void Sleep(DWORD milliseconds) {
  auto machine = detail::current_machine();
  const bool is_virtual = machine->clock.with([&](ClockState& c) {
    if (c.is_virtual) c.virtual_ms += milliseconds;
    return c.is_virtual;
  });
  if (!is_virtual) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void GetSystemTimePreciseAsFileTime(FILETIME* time) {
  if (!time) return;
  const std::int64_t now = detail::current_machine()->clock.with([](ClockState& c) {
    return c.is_virtual ? c.virtual_filetime + c.virtual_ms * 10000 : real_filetime();
  });
  const auto bits = static_cast<std::uint64_t>(now);
  time->dwLowDateTime = static_cast<DWORD>(bits & 0xFFFFFFFFu);
  time->dwHighDateTime = static_cast<DWORD>(bits >> 32);
}

std::int64_t stand_in_monotonic_ms() {
  return detail::current_machine()->clock.with([](ClockState& c) {
    if (c.is_virtual) return c.virtual_ms;
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
  });
}

}  // namespace mw::win
