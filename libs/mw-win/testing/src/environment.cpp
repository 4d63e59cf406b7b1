#include "mw/win/testing/environment.hpp"

#include "machine.hpp"

namespace mw::win::testing {

void set_environment_override(std::string_view name, std::optional<std::string> value) {
  detail::current_machine()->environment.with([&](EnvironmentOverrides& o) {
    o.values.insert_or_assign(std::string(name), std::move(value));
  });
}

}  // namespace mw::win::testing
