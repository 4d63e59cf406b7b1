#include "mw/agent_tools/roots.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "mw/agent_tools/workspace.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/platform.hpp"

namespace mw::agent_tools {
namespace {

constexpr std::array<std::string_view, 9> kProtectedNames = {
    "AppData", ".ssh", ".aws", ".config", ".gnupg", ".netrc", ".kube", ".npmrc", ".myrtlewave"};

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool has_parent_component(std::string_view path) {
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

ToolResult out_of_scope(const CallContext& context) {
  return tool_error_with_code(context.call_id, "outside the folders available on this computer",
                              kCodeOutOfScope);
}

}  // namespace

std::optional<std::string> personal_folder() {
  if (auto v = win::get_environment_variable("USERPROFILE")) return v;
  return win::get_environment_variable("HOME");
}

std::vector<std::string> default_share_root() {
  if (auto home = personal_folder()) return {*home};
  return {};
}

ToolRoots shared_roots(const SharedRootsReader& devices_shared_roots) {
  if (auto value = win::get_environment_variable("MYRTLEWAVE_SHARED_ROOTS"); value && is_valid_utf8(*value)) {
    ToolRoots out{{}, ToolScope::Workspace};
    std::size_t at = 0;
    while (at <= value->size()) {
      std::size_t end = value->find_first_of(";\n", at);
      if (end == std::string::npos) end = value->size();
      const std::string_view piece = trim_white_space(std::string_view(*value).substr(at, end - at));
      if (!piece.empty()) out.roots.emplace_back(piece);
      at = end + 1;
    }
    return out;
  }
  if (auto workspace = active_workspace(); workspace && !workspace->folders.empty())
    return {workspace->folders, ToolScope::Workspace};
  if (devices_shared_roots) {
    if (auto shared = devices_shared_roots(); !shared.empty()) return {std::move(shared), ToolScope::Workspace};
  }
  return {default_share_root(), ToolScope::Personal};
}

ProtectedFolders protected_folders() {
  ProtectedFolders out;
  if (auto home = personal_folder()) {
    const std::string base = without_trailing_slashes(*home);
    for (auto name : kProtectedNames) out.folders.push_back(base + "/" + std::string(name));
    out.home = *home;
  }
  for (auto variable : {"APPDATA", "LOCALAPPDATA"}) {
    if (auto v = win::get_environment_variable(variable); v && !v->empty()) out.folders.push_back(*v);
  }
#if !MW_WIN_REAL_SDK
  // The stand-in platform keeps its machine-wide state in a folder of its own.
  out.folders.push_back(win::stand_in_root().string());
#endif
  return out;
}

std::optional<std::string> resolve_existing(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
#if defined(_WIN32)
  // Nothing resolves until the file tools can be confined on Windows (see win32/tools.cpp): no
  // path is in scope and no extra root is accepted.
  return std::nullopt;
#else
  char buffer[PATH_MAX];
  if (::realpath(std::string(path).c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
#endif
}

std::optional<std::string> resolve_path(std::string_view path) {
  if (auto whole = resolve_existing(path)) return whole;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return std::nullopt;
  const std::string_view final = path.substr(slash + 1);
  if (final == "." || final == "..") return std::nullopt;
  auto parent = resolve_existing(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  if (!parent) return std::nullopt;
  if (parent->back() != '/') *parent += '/';
  *parent += final;
  return parent;
}

bool is_within(std::string_view path, std::string_view folder) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (path == folder) return true;
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool is_protected(std::string_view resolved, const ProtectedFolders& protected_folders) {
  for (const auto& folder : protected_folders.folders) {
    if (auto key = resolve_existing(folder); key && is_within(resolved, *key)) return true;
  }
  if (protected_folders.home) {
    if (auto home = resolve_existing(*protected_folders.home)) {
      const std::string prefix = without_trailing_slashes(*home) + "/.";
      if (resolved.starts_with(prefix)) return true;
    }
  }
  return false;
}

std::expected<ScopedPath, ToolResult> check_path_scope(const CallContext& context, std::string_view path) {
  if (path.find('\0') != std::string_view::npos || has_parent_component(path))
    return std::unexpected(out_of_scope(context));
  auto resolved = resolve_path(path);
  if (!resolved) return std::unexpected(out_of_scope(context));
  if (is_protected(*resolved, context.protected_folders))
    return std::unexpected(tool_error_with_code(context.call_id, "this location is not available to the AI",
                                                kCodeDenied));
  for (const auto& root : context.roots) {
    auto key = resolve_existing(root);
    if (!key || !is_within(*resolved, *key)) continue;
    std::string base = without_trailing_slashes(*key);
    std::string relative = resolved->size() > base.size() ? resolved->substr(base.size() + 1) : std::string();
    return ScopedPath{*resolved, base.empty() ? std::string("/") : base, std::move(relative)};
  }
  return std::unexpected(out_of_scope(context));
}

std::vector<std::string> accepted_extra_roots(const std::vector<std::string>& shared,
                                              const std::vector<std::string>& extra) {
  std::vector<std::string> shared_keys;
  for (const auto& root : shared) {
    if (auto key = resolve_existing(root)) shared_keys.push_back(std::move(*key));
  }
  std::vector<std::string> out;
  for (const auto& root : extra) {
    const auto key = resolve_existing(root);
    if (!key) continue;
    for (const auto& s : shared_keys) {
      if (is_within(*key, s)) {
        out.push_back(root);
        break;
      }
    }
  }
  return out;
}

// Opening beneath a root: Linux only for now (the Windows form is designed, not built).
#if !defined(_WIN32)
namespace {

std::expected<Fd, int> walk_beneath(int root, std::string_view relative, int flags, mode_t mode) {
  Fd current(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) return std::unexpected(errno);
  std::size_t at = 0;
  while (true) {
    std::size_t end = relative.find('/', at);
    const bool last = end == std::string_view::npos;
    if (last) end = relative.size();
    const std::string name(relative.substr(at, end - at));
    if (name == "..") return std::unexpected(EXDEV);
    if (last) {
      Fd fd(::openat(current.get(), name.empty() ? "." : name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!fd) return std::unexpected(errno);
      return fd;
    }
    if (!name.empty() && name != ".") {
      Fd next(::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return std::unexpected(errno);
      current = std::move(next);
    }
    at = end + 1;
  }
}

}  // namespace

std::expected<Fd, int> open_beneath(std::string_view root, std::string_view relative, int flags, mode_t mode) {
  Fd root_fd(::open(std::string(root).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root_fd) return std::unexpected(errno);
  const std::string rel = relative.empty() ? std::string(".") : std::string(relative);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  while (true) {
    const long fd = ::syscall(SYS_openat2, root_fd.get(), rel.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS || errno == EPERM) break;  // no openat2 here (or a filter refuses it)
    return std::unexpected(errno);
  }
  return walk_beneath(root_fd.get(), rel, flags, mode);
}

std::expected<Fd, int> open_beneath(const ScopedPath& path, int flags, mode_t mode) {
  return open_beneath(path.root, path.relative, flags, mode);
}

std::expected<ParentAndName, int> open_parent_beneath(const ScopedPath& path) {
  if (path.relative.empty()) return std::unexpected(EINVAL);
  const std::size_t slash = path.relative.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : path.relative.substr(0, slash);
  std::string name = slash == std::string::npos ? path.relative : path.relative.substr(slash + 1);
  auto fd = open_beneath(path.root, parent, O_PATH | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return ParentAndName{std::move(*fd), std::move(name)};
}

#endif

}  // namespace mw::agent_tools
