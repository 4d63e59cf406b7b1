#include "mw/win/random.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace mw::win {
namespace {

std::atomic<bool> g_fail_bcrypt{false};
std::atomic<bool> g_fail_rtl{false};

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

}  // namespace

bool bcrypt_gen_random(std::span<std::uint8_t> out) { return !g_fail_bcrypt && fill(out); }
bool rtl_gen_random(std::span<std::uint8_t> out) { return !g_fail_rtl && fill(out); }

void system_random(std::span<std::uint8_t> out) {
  if (bcrypt_gen_random(out) || rtl_gen_random(out)) return;
  std::fputs("fatal: the system random generator failed\n", stderr);
  std::abort();
}

namespace testing {
void fail_bcrypt_gen_random(bool fail) { g_fail_bcrypt = fail; }
void fail_rtl_gen_random(bool fail) { g_fail_rtl = fail; }
}  // namespace testing

}  // namespace mw::win
