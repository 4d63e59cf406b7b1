#include "mw/win/testing/named_pipe.hpp"

#include "named_pipe_internal.hpp"

namespace mw::win::testing {

std::filesystem::path named_pipe_socket(std::u16string_view name) { return detail::pipe_socket_path(name); }

}  // namespace mw::win::testing
