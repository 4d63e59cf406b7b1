#include "mw/app/console.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "mw/app/log_file.hpp"
#include "mw/base/text.hpp"

namespace mw::app {
namespace {

// Splits at Unicode white space.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos, pos = 0;
  while (pos < s.size()) {
    const Utf8Step step = decode_utf8(s, pos);
    const bool blank = is_white_space(step.code_point);
    if (blank && start != std::string_view::npos) {
      words.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = pos;
    }
    pos += step.length == 0 ? 1 : step.length;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

}  // namespace

ConsoleLine parse_console_line(std::string_view line) {
  if (line.size() >= 3 && (line.starts_with("ai") || line.starts_with("AI")) && line[2] == ' ')
    return console::Ai{std::string(trim_white_space(line.substr(3)))};
  const auto words = words_of(line);
  if (words.empty()) return std::monostate{};
  std::optional<bool> state;
  if (words.size() >= 2) {
    const std::string_view arg = words[1];
    if (arg == "on" || arg == "true" || arg == "1") state = true;
    else if (arg == "off" || arg == "false" || arg == "0") state = false;
    else return console::BadState{std::string(arg)};
  }
  return console::Command{std::string(words[0]), state};
}

std::optional<std::string> console_line_from_bytes(std::string_view bytes) {
  if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  if (bytes.ends_with('\r')) bytes.remove_suffix(1);
  const std::string_view trimmed = trim_white_space(bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Receiver<std::string> start_console_reader() {
  auto [sender, receiver] = unbounded_channel<std::string>();
  std::thread([sender = std::move(sender)] {
    run_guarded([&] {
      char* buffer = nullptr;
      std::size_t capacity = 0;
      for (;;) {
        const ssize_t n = ::getline(&buffer, &capacity, stdin);
        if (n <= 0) break;  // end of input or a read error
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (!is_valid_utf8(bytes)) break;
        if (auto line = console_line_from_bytes(bytes))
          if (!sender.send(std::move(*line))) break;
      }
      std::free(buffer);
    });
  }).detach();
  return std::move(receiver);
}

}  // namespace mw::app
