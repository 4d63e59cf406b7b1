// The system random generators. Real (getrandom) on this platform; tests can make either
// generator fail to exercise the callers' fallback and fatal paths.
#pragma once
#include <cstdint>
#include <span>

namespace mw::win {

// BCryptGenRandom with the system-preferred generator: fills `out`, false on failure.
bool bcrypt_gen_random(std::span<std::uint8_t> out);
// RtlGenRandom: fills `out`, false on failure.
bool rtl_gen_random(std::span<std::uint8_t> out);

// Fills `out` from the preferred generator, falling back to the second; if both fail the
// process ends through the crash hook: random bytes are never replaced by anything weaker.
void system_random(std::span<std::uint8_t> out);

}  // namespace mw::win
