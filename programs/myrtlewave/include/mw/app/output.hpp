// Console output of the main program: one whole line per call, flushed at once, so that lines
// from several threads never mix and a reader on a pipe sees them as they happen.
#pragma once

#include <functional>
#include <string_view>

namespace mw::app {

void out_line(std::string_view line);  // standard output
void err_line(std::string_view line);  // standard error

// Where the running program's console lines go; tests capture them.
struct LoopOutput {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};
// out_line and err_line.
LoopOutput console_output();

}  // namespace mw::app
