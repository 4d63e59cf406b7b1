#include "mw/win/clock.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "machine.hpp"

namespace mw::win {
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ull;

}  // namespace

void sleep(DWORD milliseconds) {
  const auto m = detail::current_machine();
  const bool advanced = m->clock.with([&](ClockState& c) {
    if (c.is_virtual) c.file_time += std::uint64_t{milliseconds} * 10'000;
    return c.is_virtual;
  });
  if (!advanced) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void get_system_time_precise_as_file_time(FILETIME* time) {
  const auto m = detail::current_machine();
  const auto virtual_now = m->clock.with([](ClockState& c) {
    return c.is_virtual ? std::optional<std::uint64_t>(c.file_time) : std::nullopt;
  });
  std::uint64_t t = 0;
  if (virtual_now) {
    t = *virtual_now;
  } else {
    const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    t = kUnixEpochAsFileTime + static_cast<std::uint64_t>(since_1970.count() / 100);
  }
  if (time) *time = FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

std::int64_t stand_in_monotonic_ms() {
  const auto m = detail::current_machine();
  const auto virtual_now = m->clock.with([](ClockState& c) {
    return c.is_virtual ? std::optional<std::uint64_t>(c.file_time) : std::nullopt;
  });
  if (virtual_now) return static_cast<std::int64_t>(*virtual_now / 10'000);
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint64_t get_tick_count64() { return static_cast<std::uint64_t>(stand_in_monotonic_ms()); }

}  // namespace mw::win
