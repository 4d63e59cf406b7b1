// Failing the system random generators.
#pragma once

#include "mw/win/random.hpp"

namespace mw::win::testing {

// Makes the named generator fail (true) or work (false) on the current machine.
void fail_bcrypt_gen_random(bool fail);
void fail_rtl_gen_random(bool fail);

}  // namespace mw::win::testing
