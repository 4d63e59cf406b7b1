// Line framing for the link host's text inputs (standard input, the app port), with a length
// cap so that a peer that never ends its line cannot make the host buffer without limit.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mw/link/console.hpp"

namespace mw::link {

class LineAssembler {
 public:
  // What one complete piece of input turned out to be.
  struct Item {
    enum class Kind { Line, TooLong } kind = Kind::Line;
    std::string text;  // Line: without its LF (and without a CR right before it)
  };

  explicit LineAssembler(std::size_t max_line_bytes) : max_(max_line_bytes) {}

  // Takes more input; calls `on_item` for every line completed by it, in order. A line longer
  // than the cap is discarded up to its LF and reported once as TooLong.
  void feed(std::string_view bytes, const std::function<void(Item&&)>& on_item);

  // At the end of input: a last line without its LF, if any.
  std::optional<Item> finish();

 private:
  std::size_t max_;
  std::string pending_;
  bool overlong_ = false;
};

// Longest standard-input line the control plane takes; a command is a few words.
inline constexpr std::size_t kMaxControlLineBytes = 8192;

// Reads the control commands from `fd` (standard input) until its end: prints the reading line,
// then for every line, empty ones included, its echo, and hands the whole line to `deliver`.
// Ends silently at the end of input, on a read error, on a line that is not UTF-8, or when
// `deliver` returns false (the room stopped listening). A line above the cap is dropped with a
// note on standard error. Blocking: run it on a thread of its own.
void read_control_lines(int fd, const std::function<bool(std::string)>& deliver, Console& console,
                        std::size_t max_line_bytes = kMaxControlLineBytes);

}  // namespace mw::link
