// The system random generators with the Win32 calls.
#include "mw/win/random.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <ntsecapi.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace mw::win {

bool bcrypt_gen_random(std::span<std::uint8_t> out) {
  // One call takes a ULONG's worth; larger requests are filled in pieces.
  for (std::size_t done = 0; done < out.size();) {
    const auto piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 0x10000000));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data() + done, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    done += piece;
  }
  return true;
}

bool rtl_gen_random(std::span<std::uint8_t> out) {
  for (std::size_t done = 0; done < out.size();) {
    const auto piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 0x10000000));
    if (!::RtlGenRandom(out.data() + done, piece)) return false;
    done += piece;
  }
  return true;
}

void system_random(std::span<std::uint8_t> out) {
  if (bcrypt_gen_random(out) || rtl_gen_random(out)) return;
  std::fputs("fatal: the system random generator failed\n", stderr);
  std::abort();
}

}  // namespace mw::win
