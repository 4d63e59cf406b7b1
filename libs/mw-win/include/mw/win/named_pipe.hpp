// The client side of named pipes (WaitNamedPipeW, PeekNamedPipe; CreateFileW on a
// "\\.\pipe\<name>" path opens one, ReadFile, WriteFile and CloseHandle use it).
//
// Here a named pipe is a Unix stream socket under the stand-in root (pipes/<name>, the name's
// ASCII letters folded as the object manager compares them), so a server in another process (a
// driver's stand-in) listens on it with the ordinary socket calls. Reading a pipe whose server
// end closed fails with error_broken_pipe once the data is drained, as on Windows.
#pragma once

#include <string_view>

#include "mw/win/error.hpp"
#include "mw/win/handles.hpp"

namespace mw::win {

inline constexpr DWORD error_sem_timeout = 121;
inline constexpr DWORD error_pipe_busy = 231;

// The prefix that makes create_file open a pipe rather than a file.
inline constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";

// WaitNamedPipeW ("\\.\pipe\<name>"): true when the pipe exists and takes connections;
// error_file_not_found at once when no server made it.
bool wait_named_pipe(std::u16string_view name, DWORD timeout_ms);

// PeekNamedPipe on a pipe handle (named or anonymous): copies what a read would return now
// without taking it, and counts it. Fails with error_broken_pipe when the other end is gone and
// nothing is left to read. Byte pipes have no messages: `bytes_left_this_message` is 0.
bool peek_named_pipe(HANDLE pipe, void* buffer, DWORD buffer_size, DWORD* bytes_read,
                     DWORD* total_bytes_available, DWORD* bytes_left_this_message);

}  // namespace mw::win
