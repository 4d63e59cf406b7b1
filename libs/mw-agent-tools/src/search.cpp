#include "mw/agent_tools/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

  // Whether folding ASCII letters alone gives the same matches as full lower-casing: the query
  // is ASCII (and not empty) and the content holds neither of the two characters whose lower
  // case contains an ASCII letter (U+0130, U+212A).
  bool ascii_folding_suffices(std::string_view content) const {
    return !query_lower.empty() && is_ascii(query_lower) && content.find("\xC4\xB0") == std::string_view::npos &&
           content.find("\xE2\x84\xAA") == std::string_view::npos;
  }

  // One file's content: every line whose lower-cased form holds the query.
  void search(std::string_view display, std::string_view content) {
    if (ascii_folding_suffices(content)) {
      // Only ASCII letters can lower-case into an ASCII query here, so the file is folded byte
      // by byte once and searched as a whole; matching lines are then found around each hit.
      std::string folded(content);
      for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      std::size_t line_no = 1;
      std::size_t counted_to = 0;
      std::size_t at = 0;
      const std::boyer_moore_horspool_searcher searcher(query_lower.begin(), query_lower.end());
      while (!full() && at <= folded.size()) {
        const auto hit_it = std::search(folded.begin() + static_cast<std::ptrdiff_t>(at), folded.end(), searcher);
        if (hit_it == folded.end()) break;
        const std::size_t hit = static_cast<std::size_t>(hit_it - folded.begin());
        const std::size_t nl = hit == 0 ? std::string::npos : folded.rfind('\n', hit - 1);
        const std::size_t begin = nl == std::string::npos ? 0 : nl + 1;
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

// Below a root opened with links refused at every step: Linux only for now (on Windows the file
// tools answer that they are unavailable; see win32/tools.cpp).
#if !defined(_WIN32)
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

#endif

}  // namespace mw::agent_tools
