#include "mw/app/output.hpp"

#include <cstdio>

namespace mw::app {
namespace {

void write_line(std::FILE* f, std::string_view line) {
  ::flockfile(f);
  (void)std::fwrite(line.data(), 1, line.size(), f);
  (void)std::fputc('\n', f);
  (void)std::fflush(f);
  ::funlockfile(f);
}

}  // namespace

void out_line(std::string_view line) { write_line(stdout, line); }
void err_line(std::string_view line) { write_line(stderr, line); }

LoopOutput console_output() { return LoopOutput{out_line, err_line}; }

}  // namespace mw::app
