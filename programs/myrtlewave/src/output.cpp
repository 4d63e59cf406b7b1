#include "mw/app/output.hpp"

#include <cstdio>
#include <string>

namespace mw::app {
namespace {

// One write per line: the C runtime locks the stream for the whole call, so lines written by
// several threads never interleave.
void write_line(std::FILE* f, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  (void)std::fwrite(text.data(), 1, text.size(), f);
  (void)std::fflush(f);
}

}  // namespace

void out_line(std::string_view line) { write_line(stdout, line); }
void err_line(std::string_view line) { write_line(stderr, line); }

LoopOutput console_output() { return LoopOutput{out_line, err_line}; }

}  // namespace mw::app
