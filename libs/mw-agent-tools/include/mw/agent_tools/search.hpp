// The text search: a recursive walk of one folder that never leaves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/agent_tools/roots.hpp"

namespace mw::agent_tools {

inline constexpr std::size_t kSearchMaxMatches = 200;
inline constexpr std::size_t kSearchMaxFileBytes = 2097152;
inline constexpr std::size_t kSearchMaxLineBytes = 300;

// Whether the whole `name` matches `pattern` ("?" one character, "*" any run), compared
// character by character. Linear: a star remembers the last place to retry from.
bool glob_match(std::string_view pattern, std::string_view name);

// The match lines "{path}:{line}: {text}" for `query` (case ignored) below the checked folder.
std::vector<std::string> walk_folder(const ScopedPath& folder, std::string_view query,
                                     const std::optional<std::string>& glob,
                                     const ProtectedFolders& protected_folders);

}  // namespace mw::agent_tools
