#include "mw/win/testing/random.hpp"

#include "machine.hpp"

namespace mw::win::testing {

void fail_bcrypt_gen_random(bool fail) {
  detail::current_machine()->random.with([&](RandomScript& r) { r.fail_bcrypt = fail; });
}

void fail_rtl_gen_random(bool fail) {
  detail::current_machine()->random.with([&](RandomScript& r) { r.fail_rtl = fail; });
}

}  // namespace mw::win::testing
