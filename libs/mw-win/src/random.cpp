#include "mw/win/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "machine.hpp"

namespace mw::win {
namespace {

bool fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool scripted_to_fail(bool RandomScript::*generator) {
  return detail::current_machine()->random.with([&](RandomScript& r) { return r.*generator; });
}

}  // namespace

bool bcrypt_gen_random(std::span<std::uint8_t> out) {
  return !scripted_to_fail(&RandomScript::fail_bcrypt) && fill(out);
}
bool rtl_gen_random(std::span<std::uint8_t> out) {
  return !scripted_to_fail(&RandomScript::fail_rtl) && fill(out);
}

void system_random(std::span<std::uint8_t> out) {
  if (bcrypt_gen_random(out) || rtl_gen_random(out)) return;
  std::fputs("fatal: the system random generator failed\n", stderr);
  std::abort();
}

}  // namespace mw::win
