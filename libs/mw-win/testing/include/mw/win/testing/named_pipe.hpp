// Where a named pipe's server listens: the Unix socket that stands for "\\.\pipe\<name>".
#pragma once

#include <filesystem>
#include <string_view>

namespace mw::win::testing {

std::filesystem::path named_pipe_socket(std::u16string_view name);

}  // namespace mw::win::testing
