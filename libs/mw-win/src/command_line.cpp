#include "mw/win/command_line.hpp"

namespace mw::win {
namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> command_line_to_argv(std::u16string_view line) {
  std::vector<std::u16string> argv;
  std::size_t i = 0;
  const std::size_t n = line.size();

  // The program name: quotes toggle, nothing is escaped.
  {
    std::u16string name;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(line[i]))) {
      if (line[i] == u'"') quoted = !quoted;
      else name.push_back(line[i]);
      ++i;
    }
    argv.push_back(std::move(name));
  }

  bool quoted = false;
  for (;;) {
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) break;
    std::u16string arg;
    for (;;) {
      std::size_t backslashes = 0;
      while (i < n && line[i] == u'\\') {
        ++backslashes;
        ++i;
      }
      bool literal = true;
      if (i < n && line[i] == u'"') {
        if (backslashes % 2 == 0) {
          if (quoted && i + 1 < n && line[i + 1] == u'"') {
            ++i;  // "" inside quotes: one literal quote, quoting stays on
          } else {
            literal = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      arg.append(backslashes, u'\\');
      if (i == n || (!quoted && is_blank(line[i]))) break;
      if (literal) arg.push_back(line[i]);
      ++i;
    }
    argv.push_back(std::move(arg));
  }
  return argv;
}

}  // namespace mw::win
