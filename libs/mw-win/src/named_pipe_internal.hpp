// Internal: where create_file hands a "\\.\pipe\<name>" path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mw/win/handles.hpp"

namespace mw::win::detail {

// The pipe's name when `path` is "\\.\pipe\<name>" (the prefix compared ignoring case).
std::optional<std::u16string> pipe_name_of(const std::filesystem::path& path);
std::optional<std::u16string> pipe_name_in(std::u16string_view text);
// The socket that stands for the pipe `name`.
std::filesystem::path pipe_socket_path(std::u16string_view name);
// CreateFileW on a pipe: connects to its server; invalid_handle_value with the last error set
// (error_file_not_found without a server) on failure.
HANDLE open_named_pipe(std::u16string_view name);

}  // namespace mw::win::detail
