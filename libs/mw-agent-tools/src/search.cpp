#include "mw/agent_tools/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "mw/base/text.hpp"
#include "tools.hpp"

namespace mw::agent_tools {
namespace {

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t at = 0; at < s.size();) {
    const Utf8Step step = decode_utf8(s, at);
    out.push_back(step.code_point);
    at += step.length;
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The line cut to at most the shown length, on a character boundary.
std::string shown_line(std::string_view line) {
  std::size_t n = std::min(line.size(), kSearchMaxLineBytes);
  if (n < line.size()) {
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(line.substr(0, n));
}

struct Walk {
  std::string query_lower;
  std::optional<std::string> glob_lower;
  std::vector<std::string> protected_keys;
  std::vector<std::string> lines;

  bool full() const { return lines.size() >= kSearchMaxMatches; }

  // One file's content: every line whose lower-cased form holds the query.
  void search(std::string_view display, std::string_view content) {
    if (is_ascii(content) && is_ascii(query_lower)) {
      // ASCII text lower-cases byte by byte, so the whole file is folded once and searched.
      std::string folded(content);
      for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      std::size_t line_no = 1;
      std::size_t counted_to = 0;
      std::size_t at = 0;
      while (!full()) {
        const std::size_t hit = folded.find(query_lower, at);
        if (hit == std::string::npos) break;
        const std::size_t begin = folded.rfind('\n', hit) == std::string::npos ? 0 : folded.rfind('\n', hit) + 1;
        std::size_t end = folded.find('\n', hit);
        if (end == std::string::npos) end = folded.size();
        // A match that runs over a line end belongs to no line; look again in the next line.
        if (hit + query_lower.size() > end) {
          at = end + 1;
          continue;
        }
        line_no += static_cast<std::size_t>(std::count(content.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                       content.begin() + static_cast<std::ptrdiff_t>(begin), '\n'));
        counted_to = begin;
        lines.push_back(fmt::format("{}:{}: {}", display, line_no, shown_line(content.substr(begin, end - begin))));
        at = end + 1;
        if (at > folded.size()) break;
      }
      return;
    }
    std::size_t line_no = 0;
    std::size_t at = 0;
    while (at <= content.size() && !full()) {
      std::size_t end = content.find('\n', at);
      if (end == std::string_view::npos) end = content.size();
      ++line_no;
      const std::string_view line = content.substr(at, end - at);
      if (to_lower(line).find(query_lower) != std::string::npos)
        lines.push_back(fmt::format("{}:{}: {}", display, line_no, shown_line(line)));
      at = end + 1;
    }
  }
};

}  // namespace

bool glob_match(std::string_view pattern_text, std::string_view name_text) {
  const std::u32string p = code_points(pattern_text);
  const std::u32string n = code_points(name_text);
  std::size_t pi = 0, ni = 0;
  std::size_t star = std::u32string::npos, star_name = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == U'?' || (p[pi] != U'*' && p[pi] == n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_name = ni;
    } else if (star != std::u32string::npos) {
      pi = star + 1;
      ni = ++star_name;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

std::vector<std::string> walk_folder(const ScopedPath& folder, std::string_view query,
                                     const std::optional<std::string>& glob,
                                     const ProtectedFolders& protected_folders) {
  Walk walk;
  walk.query_lower = to_lower(query);
  if (glob) walk.glob_lower = to_lower(*glob);
  for (const auto& p : protected_folders.folders) {
    if (auto key = resolve_existing(p)) walk.protected_keys.push_back(std::move(*key));
  }
  std::optional<std::string> home_dot;
  if (protected_folders.home) {
    if (auto home = resolve_existing(*protected_folders.home)) home_dot = (*home == "/" ? std::string() : *home) + "/.";
  }
  const std::string base = folder.resolved == "/" ? std::string() : folder.resolved;
  // Folders below the searched one, as paths relative to its root; the last pushed goes first.
  std::vector<std::string> stack{folder.relative};
  while (!stack.empty() && !walk.full()) {
    const std::string relative = std::move(stack.back());
    stack.pop_back();
    auto fd = open_beneath(folder.root, relative, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (!fd) continue;
    DIR* dir = ::fdopendir(fd->get());
    if (!dir) continue;
    const int dir_fd = fd->release();
    const std::string below = relative.size() > folder.relative.size()
                                  ? relative.substr(folder.relative.empty() ? 0 : folder.relative.size() + 1)
                                  : std::string();
    while (!walk.full()) {
      const dirent* entry = ::readdir(dir);
      if (!entry) break;
      const std::string name = entry->d_name;
      if (name.empty() || name.front() == '.') continue;
      const std::string shown_relative = below.empty() ? name : below + "/" + name;
      const std::string full = base + "/" + shown_relative;
      bool blocked = home_dot && full.starts_with(*home_dot);
      for (const auto& key : walk.protected_keys) blocked = blocked || is_within(full, key);
      if (blocked) continue;
      struct stat st{};
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(relative.empty() ? name : relative + "/" + name);
        continue;
      }
      if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kSearchMaxFileBytes) continue;
      if (walk.glob_lower && !glob_match(*walk.glob_lower, to_lower(name))) continue;
      {
        Fd file(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file) continue;
        struct stat opened{};
        if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        auto content = detail::read_at_most(file.get(), kSearchMaxFileBytes + 1);
        if (!content || content->size() > kSearchMaxFileBytes || !is_valid_utf8(*content)) continue;
        walk.search(to_valid_utf8(full), *content);
      }
    }
    ::closedir(dir);
  }
  return std::move(walk.lines);
}

}  // namespace mw::agent_tools
