// Where the tools may reach: the root folders, the protected folders, and the check every path
// argument passes.
//
// Paths compare as the exact bytes the file system resolves them to (every link followed): no
// case folding, "/" as the only separator. A path must resolve, or its parent must, so a new
// name can only be made one level below an existing folder. The check also yields the root the
// path matched; the tools then open, create, rename and remove relative to that root with links
// refused at every step (`open_beneath`), so a folder swapped for a link after the check cannot
// lead them outside.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mw/agent_tools/result.hpp"
#include "mw/base/files.hpp"
#include "mw/protocol/agent_messages.hpp"

namespace mw::agent_tools {

using protocol::ToolScope;

struct ToolRoots {
  std::vector<std::string> roots;
  ToolScope scope = ToolScope::Personal;
  friend bool operator==(const ToolRoots&, const ToolRoots&) = default;
};

// The folders the user shared in devices.json, read afresh for each call.
using SharedRootsReader = std::function<std::vector<std::string>()>;

// First source that applies: MYRTLEWAVE_SHARED_ROOTS (split at ";" and line feeds, trimmed),
// the active workspace's folders, devices.json's shared folders, the personal folder.
ToolRoots shared_roots(const SharedRootsReader& devices_shared_roots);
// USERPROFILE, else HOME; none when neither is set.
std::optional<std::string> personal_folder();
std::vector<std::string> default_share_root();

// What no tool may touch: the nine named folders of the personal folder, every entry of the
// personal folder whose name begins with "." (where this platform keeps what Windows keeps in
// AppData), the per-user application-data folders and the platform stand-in's own state.
struct ProtectedFolders {
  std::vector<std::string> folders;
  std::optional<std::string> home;  // its dot-entries are protected too
};
ProtectedFolders protected_folders();

struct CallContext {
  std::vector<std::string> roots;  // shared roots, then the call's accepted extra roots
  std::size_t shared_root_count = 0;
  ProtectedFolders protected_folders;
  std::string call_id;
};

// A path that passed the check: its resolved form, the resolved root it lies in and the part
// below that root ("" for the root itself).
struct ScopedPath {
  std::string resolved;
  std::string root;
  std::string relative;
};

// The resolved form of `path`: realpath, else its parent's realpath joined with the final name.
std::optional<std::string> resolve_path(std::string_view path);
// The path with every link followed (realpath), or none.
std::optional<std::string> resolve_existing(std::string_view path);
// True when `path` is `folder` or lies below it (exact bytes, "/" after the folder).
bool is_within(std::string_view path, std::string_view folder);
bool is_protected(std::string_view resolved, const ProtectedFolders& protected_folders);

std::expected<ScopedPath, ToolResult> check_path_scope(const CallContext& context, std::string_view path);

// Extra roots count only when they resolve inside one of the shared roots.
std::vector<std::string> accepted_extra_roots(const std::vector<std::string>& shared,
                                              const std::vector<std::string>& extra);

// ---- working below a checked root ---------------------------------------------------------

using Fd = UniqueFd;

// Opens `relative` below the folder `root` with `flags` (O_CLOEXEC added), refusing every link
// on the way and in the last component: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS,
// else a walk with O_NOFOLLOW. An error is the errno value.
std::expected<Fd, int> open_beneath(std::string_view root, std::string_view relative, int flags,
                                    mode_t mode = 0);
std::expected<Fd, int> open_beneath(const ScopedPath& path, int flags, mode_t mode = 0);

// The folder that holds the path (opened O_PATH, links refused) and the path's last name;
// EINVAL for the root itself.
struct ParentAndName {
  Fd parent;
  std::string name;
};
std::expected<ParentAndName, int> open_parent_beneath(const ScopedPath& path);

}  // namespace mw::agent_tools
