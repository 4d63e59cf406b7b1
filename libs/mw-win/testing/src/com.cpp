#include "mw/win/testing/com.hpp"

#include "machine.hpp"

namespace mw::win::testing {

std::int64_t live_com_objects() { return detail::process_record().live_com_objects.load(); }

}  // namespace mw::win::testing
