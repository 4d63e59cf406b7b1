// What a pipe carries until its last writer is gone, for the process tests of both sides.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mw/win/process.hpp"

namespace mw::win::test {

inline std::string read_pipe_to_end(HANDLE pipe) {
  std::string text;
  char buffer[256];
  DWORD got = 0;
  while (read_file(pipe, buffer, sizeof buffer, &got)) text.append(buffer, got);
  EXPECT_EQ(get_last_error(), error_broken_pipe);
  return text;
}

}  // namespace mw::win::test
