// The state of the stand-in `schtasks` tool, kept in <stand-in root>/schtasks so that the tool
// (a separate process) and the tests that run it share it:
//
//   tasks/<name>       one file per task, holding its definition (the /xml file's bytes, or
//                      the /tr command line); names compare ignoring ASCII case
//   calls/<n>/args     the arguments of the n-th call (from 1), each ended by a NUL byte
//   calls/<n>/xml      for /xml, a copy of the file's bytes as the tool found them
//   calls/<n>/xml-mode for /xml, the file's permission bits in octal
//   answers/<verb>     a scripted answer to every later call of /create, /query or /delete:
//                      the exit code in decimal (negative for codes with the top bit set) or
//                      0x-hex, a line feed, then the bytes to write to standard error
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mw::schtasks_sim {

std::filesystem::path state_folder(const std::filesystem::path& root);

// The file that holds the task's definition (it may not exist).
std::filesystem::path task_file(const std::filesystem::path& root, std::string_view name);

struct Call {
  std::vector<std::string> args;
  std::optional<std::string> xml;
  std::optional<unsigned> xml_mode;
};

// Every recorded call, oldest first.
std::vector<Call> read_calls(const std::filesystem::path& root);

// Makes every later call of `verb` ("create", "query" or "delete") answer with `exit_code`
// and `stderr_bytes` and change nothing.
void script_answer(const std::filesystem::path& root, std::string_view verb,
                   std::uint32_t exit_code, std::string_view stderr_bytes);

struct Answer {
  std::uint32_t exit_code = 0;
  std::string stderr_bytes;
};
std::optional<Answer> scripted_answer(const std::filesystem::path& root, std::string_view verb);

// Whole-file helpers for the tool and its tests.
std::optional<std::string> read_bytes(const std::filesystem::path& path);
bool write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mw::schtasks_sim
