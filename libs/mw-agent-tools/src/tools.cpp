// The file tools, each working below its checked root through descriptors opened beneath it.
#include "tools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "mw/agent_tools/documents.hpp"
#include "mw/agent_tools/host.hpp"
#include "mw/agent_tools/search.hpp"
#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/base/uuid.hpp"
#include "mw/win/file_operation.hpp"

namespace mw::agent_tools::detail {
namespace {

// Paths go into texts for the assistant as UTF-8; an undecodable byte shows as U+FFFD.
std::string shown(std::string_view path) { return to_valid_utf8(path); }

std::optional<struct stat> stat_fd(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return st;
}

// What is at the checked path itself, the last name never followed.
std::optional<struct stat> stat_no_follow(const ScopedPath& path) {
  if (path.relative.empty()) {
    auto fd = open_beneath(path, O_PATH | O_DIRECTORY);
    if (!fd) return std::nullopt;
    return stat_fd(fd->get());
  }
  auto parent = open_parent_beneath(path);
  if (!parent) return std::nullopt;
  struct stat st{};
  if (::fstatat(parent->parent.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool is_folder(const ScopedPath& path) {
  auto st = stat_no_follow(path);
  return st && S_ISDIR(st->st_mode);
}

// The extension of a file name, ASCII letters lower-cased; none for "name", ".name" and "..".
std::optional<std::string> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return ascii_lower(name.substr(dot + 1));
}

std::string last_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A name for a temporary file beside `name`, hidden and unlikely to be taken.
std::string temporary_name(std::string_view name) {
  return fmt::format(".{}.{}.tmp", name.substr(0, 64), new_uuid().substr(0, 8));
}

// Writes `text` to a new temporary file in `parent` with `mode` and renames it to `name`
// (over an existing file when `replace`, else only where nothing is). errno on failure; the
// temporary file is removed then.
int write_by_rename(int parent, const std::string& name, std::string_view text, mode_t mode, bool replace,
                    int source_fd = -1) {
  const std::string tmp = temporary_name(name);
  Fd fd(::openat(parent, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno;
  bool ok = ::fchmod(fd.get(), mode) == 0;
  if (ok && source_fd < 0) ok = write_all(fd.get(), text).has_value();
  if (ok && source_fd >= 0) {
    char buffer[65536];
    while (ok) {
      const ssize_t n = ::read(source_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      ok = write_all(fd.get(), std::string_view(buffer, static_cast<std::size_t>(n))).has_value();
    }
  }
  int error = ok ? 0 : (errno ? errno : EIO);
  if (ok && ::close(fd.release()) != 0) error = errno;
  if (error == 0) {
    const int r = replace ? ::renameat(parent, tmp.c_str(), parent, name.c_str())
                          : ::renameat2(parent, tmp.c_str(), parent, name.c_str(), RENAME_NOREPLACE);
    if (r == 0) return 0;
    error = errno;
  }
  ::unlinkat(parent, tmp.c_str(), 0);
  return error;
}

}  // namespace

ToolResult list_dir(const CallContext& context, const Args& args) {
  if (!args.path) return tool_error(context.call_id, "listDir: invalid args");
  auto scoped = check_path_scope(context, *args.path);
  if (!scoped) return scoped.error();
  auto fd = open_beneath(*scoped, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  DIR* dir = fd ? ::fdopendir(fd->get()) : nullptr;
  if (!dir) return tool_error(context.call_id, "listDir: could not read that folder");
  fd->release();
  std::vector<std::string> names;
  while (names.size() <= kListLimit) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(shown(name));
  }
  ::closedir(dir);
  const bool more = names.size() > kListLimit;
  if (more) names.resize(kListLimit);
  std::string text = fmt::format("{}", fmt::join(names, "\n"));
  if (more) text += "\n\u2026 (more)";
  return tool_ok(context.call_id, std::move(text), more);
}

ToolResult read_file(const CallContext& context, const Args& args, bool as_document) {
  if (!args.path) return tool_error(context.call_id, "invalid args (path)");
  auto scoped = check_path_scope(context, *args.path);
  if (!scoped) return scoped.error();
  // Opened without blocking, so a FIFO or device cannot hold the host; then judged by fstat.
  auto fd = open_beneath(*scoped, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  const auto st = fd ? stat_fd(fd->get()) : std::nullopt;
  if (st && S_ISDIR(st->st_mode)) return tool_error(context.call_id, "not a regular file");
  if (as_document) {
    const auto extension = extension_of(last_name(scoped->resolved));
    const bool pdf = extension == "pdf";
    const bool docx = extension == "docx";
    static constexpr std::string_view kPlain[] = {"md", "txt", "csv", "log", "rtf", "xml", "htm", "html", "json"};
    bool plain = false;
    for (auto p : kPlain) plain = plain || extension == p;
    if (!pdf && !docx && !plain) return tool_error(context.call_id, "cannot read this format yet");
    if (pdf || docx) {
      if (!st) return tool_error(context.call_id, "could not read file");
      if (!S_ISREG(st->st_mode)) return tool_error(context.call_id, "not a regular file");
      ::fcntl(fd->get(), F_SETFL, 0);
      auto text = pdf ? read_pdf_text(fd->get()) : read_docx_text(fd->get());
      if (!text) return tool_error(context.call_id, text.error());
      auto [cut, truncated] = truncate_utf8(*text, kTextLimit);
      return tool_ok(context.call_id, std::move(cut), truncated);
    }
  }
  if (!st) return tool_error(context.call_id, "could not read file");
  if (!S_ISREG(st->st_mode)) return tool_error(context.call_id, "not a regular file");
  ::fcntl(fd->get(), F_SETFL, 0);
  auto bytes = read_at_most(fd->get(), kTextLimit + 1);
  if (!bytes) return tool_error(context.call_id, "could not read file");
  bool cut = false;
  if (bytes->size() > kTextLimit) {
    cut = true;
    // The longest prefix of at most the limit that is valid UTF-8 as a whole.
    std::size_t end = 0;
    while (end < kTextLimit) {
      const Utf8Step step = decode_utf8(*bytes, end);
      if (!step.valid || end + step.length > kTextLimit) break;
      end += step.length;
    }
    bytes->resize(end);
  }
  if (!is_valid_utf8(*bytes)) return tool_error(context.call_id, "binary file, not read");
  return tool_ok(context.call_id, std::move(*bytes), cut);
}

ToolResult write_file(const CallContext& context, const Args& args) {
  if (!args.path || !args.text) return tool_error(context.call_id, "writeFile: invalid args (path and text)");
  if (args.text->empty()) return tool_error(context.call_id, "writeFile: text is empty");
  if (args.text->size() > kTextLimit)
    return tool_error(context.call_id, fmt::format("writeFile: text is larger than {} bytes", kTextLimit));
  auto scoped = check_path_scope(context, *args.path);
  if (!scoped) return scoped.error();
  if (is_folder(*scoped)) return tool_error(context.call_id, "writeFile: path is a directory");
  static constexpr std::string_view kExists =
      "writeFile: a file already exists at that path. To add to it use appendFile; to replace it pass "
      "\"replace\": true (the user must approve); otherwise choose a new name";
  const bool replace = args.is_true("replace");
  if (replace) {
    auto parent = open_parent_beneath(*scoped);
    if (!parent) return tool_error(context.call_id, "writeFile: could not create the file");
    mode_t mode = 0644;
    struct stat st{};
    if (::fstatat(parent->parent.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // Only a regular file is replaced; a link or a device at the name stays as it is.
      if (!S_ISREG(st.st_mode)) return tool_error(context.call_id, "writeFile: could not create the file");
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (write_by_rename(parent->parent.get(), parent->name, *args.text, mode, true) != 0)
      return tool_error(context.call_id, "writeFile: could not create the file");
  } else {
    auto fd = open_beneath(*scoped, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    if (!fd) {
      if (fd.error() == EEXIST || fd.error() == ELOOP) return tool_error(context.call_id, std::string(kExists));
      return tool_error(context.call_id, "writeFile: could not create the file");
    }
    if (!write_all(fd->get(), *args.text)) return tool_error(context.call_id, "writeFile: could not create the file");
  }
  return tool_ok(context.call_id, fmt::format("{} {} ({} bytes). To add more text to this file, call appendFile.",
                                              replace ? "Replaced" : "Created", shown(scoped->resolved),
                                              args.text->size()));
}

ToolResult append_file(const CallContext& context, const Args& args) {
  if (!args.path || !args.text) return tool_error(context.call_id, "appendFile: invalid args (path and text)");
  if (args.text->empty()) return tool_error(context.call_id, "appendFile: text is empty");
  if (args.text->size() > kTextLimit)
    return tool_error(context.call_id, fmt::format("appendFile: text is larger than {} bytes", kTextLimit));
  auto scoped = check_path_scope(context, *args.path);
  if (!scoped) return scoped.error();
  if (is_folder(*scoped)) return tool_error(context.call_id, "appendFile: path is a directory");
  // A dangling link at the name is refused, not followed to create a file outside.
  auto fd = open_beneath(*scoped, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
  const auto st = fd ? stat_fd(fd->get()) : std::nullopt;
  if (!st || !S_ISREG(st->st_mode)) return tool_error(context.call_id, "appendFile: could not append");
  ::fcntl(fd->get(), F_SETFL, O_APPEND);
  if (!write_all(fd->get(), *args.text)) return tool_error(context.call_id, "appendFile: could not append");
  return tool_ok(context.call_id, fmt::format("Appended {} bytes to {}.", args.text->size(), shown(scoped->resolved)));
}

ToolResult make_dir(const CallContext& context, const Args& args) {
  if (!args.path) return tool_error(context.call_id, "makeDir: invalid args (path)");
  auto scoped = check_path_scope(context, *args.path);
  if (!scoped) return scoped.error();
  if (auto st = stat_no_follow(*scoped)) {
    if (S_ISDIR(st->st_mode)) return tool_ok(context.call_id, "Folder already exists: " + shown(scoped->resolved));
    return tool_error(context.call_id, "makeDir: a file already exists at that path; choose a folder path");
  }
  auto parent = open_parent_beneath(*scoped);
  if (!parent || ::mkdirat(parent->parent.get(), parent->name.c_str(), 0777) != 0)
    return tool_error(context.call_id, "makeDir: could not create that folder");
  return tool_ok(context.call_id, "Created folder " + shown(scoped->resolved));
}

ToolResult move_file(const CallContext& context, const Args& args) {
  const auto from = args.string("from");
  const auto to = args.string("to");
  if (!from || !to) return tool_error(context.call_id, "moveFile: invalid args (from and to)");
  auto source = check_path_scope(context, *from);
  if (!source) return source.error();
  auto target = check_path_scope(context, *to);
  if (!target) return target.error();
  static constexpr std::string_view kCouldNot = "moveFile: could not move that file";
  const auto source_st = stat_no_follow(*source);
  if (source_st && !S_ISREG(source_st->st_mode))
    return tool_error(context.call_id, "moveFile: only a regular file can be moved");
  const bool overwrite = args.is_true("overwrite");
  if (!overwrite && stat_no_follow(*target))
    return tool_error_with_code(
        context.call_id,
        "moveFile: a file already exists at the destination; only pass overwrite=true after the user approves",
        kCodeFailed);
  if (!source_st) return tool_error(context.call_id, std::string(kCouldNot));
  auto from_parent = open_parent_beneath(*source);
  auto to_parent = open_parent_beneath(*target);
  if (!from_parent || !to_parent) return tool_error(context.call_id, std::string(kCouldNot));
  if (auto st = stat_no_follow(*target); st && !S_ISREG(st->st_mode))
    return tool_error(context.call_id, std::string(kCouldNot));
  const int r = overwrite ? ::renameat(from_parent->parent.get(), from_parent->name.c_str(), to_parent->parent.get(),
                                       to_parent->name.c_str())
                          : ::renameat2(from_parent->parent.get(), from_parent->name.c_str(), to_parent->parent.get(),
                                        to_parent->name.c_str(), RENAME_NOREPLACE);
  if (r != 0) {
    if (errno == EEXIST)
      return tool_error_with_code(
          context.call_id,
          "moveFile: a file already exists at the destination; only pass overwrite=true after the user approves",
          kCodeFailed);
    // Another file system: copy beside the destination, rename into place, then remove the source.
    auto in = open_beneath(*source, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    const auto st = in ? stat_fd(in->get()) : std::nullopt;
    if (!st || !S_ISREG(st->st_mode)) return tool_error(context.call_id, std::string(kCouldNot));
    ::fcntl(in->get(), F_SETFL, 0);
    if (write_by_rename(to_parent->parent.get(), to_parent->name, {}, st->st_mode & 07777, overwrite, in->get()) != 0)
      return tool_error(context.call_id, std::string(kCouldNot));
    if (::unlinkat(from_parent->parent.get(), from_parent->name.c_str(), 0) != 0)
      return tool_error(context.call_id,
                        "moveFile: copied the file to the destination but could not remove the source; both copies remain");
  }
  return tool_ok(context.call_id,
                 fmt::format("Moved {} to {}", shown(source->resolved), shown(target->resolved)));
}

ToolResult delete_file(const CallContext& context, const Args& args) {
  if (!args.path) return tool_error(context.call_id, "deleteFile: invalid args (path)");
  auto scoped = check_path_scope(context, *args.path);
  if (!scoped) return scoped.error();
  const auto st = stat_no_follow(*scoped);
  if (st && S_ISDIR(st->st_mode))
    return tool_error(context.call_id, "deleteFile: path is a directory \u2014 this tool deletes one file, not a folder");
  win::ShFileOpStruct operation;
  operation.w_func = win::fo_delete;
  operation.p_from = utf8_to_utf16_lossy(scoped->resolved);
  operation.p_from.push_back(u'\0');
  operation.p_from.push_back(u'\0');
  operation.f_flags = win::fof_silent | win::fof_noconfirmation | win::fof_allowundo | win::fof_noerrorui;
  if (!st || win::sh_file_operation(operation) != 0 || operation.f_any_operations_aborted)
    return tool_error(context.call_id, "deleteFile: could not move the file to the Recycle Bin");
  return tool_ok(context.call_id, fmt::format("Deleted {} (moved to the Recycle Bin)", shown(scoped->resolved)));
}

ToolResult search_files(const CallContext& context, const Args& args) {
  const auto query = args.string("query");
  if (!query || trim_white_space(*query).empty()) return tool_error(context.call_id, "searchFiles: invalid args (query)");
  std::string folder;
  if (args.path) folder = *args.path;
  else if (context.shared_root_count > 0) folder = context.roots.front();
  else return tool_error(context.call_id, "searchFiles: no shared folder");
  auto scoped = check_path_scope(context, folder);
  if (!scoped) return scoped.error();
  if (!is_folder(*scoped)) return tool_error(context.call_id, "searchFiles: path is not a directory");
  const auto lines = walk_folder(*scoped, *query, args.string("glob"), context.protected_folders);
  if (lines.empty())
    return tool_ok(context.call_id, fmt::format("No matches for \"{}\" under {}", *query, shown(scoped->resolved)));
  auto [cut, truncated] = truncate_utf8(fmt::format("{}", fmt::join(lines, "\n")), kSearchOutputLimit);
  return tool_ok(context.call_id, std::move(cut), truncated);
}

}  // namespace mw::agent_tools::detail
