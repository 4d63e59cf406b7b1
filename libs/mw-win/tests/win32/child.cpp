// A child for the process tests. "echo CODE": copies standard input to standard output until
// the input ends, then ends with CODE (a number, hex with 0x). "hold": waits for its input to
// end and reads nothing. "env NAME": writes the variable's value and ends with 0, or ends with 2
// when it is unset.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

bool write_all(HANDLE out, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(out, data, size, &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (mode == L"echo" && argc > 2) {
    const auto code = static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0));
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0)
      if (!write_all(out, buffer, got)) break;
    ::CloseHandle(out);
    ::ExitProcess(code);
  }
  if (mode == L"hold") {
    char byte;
    DWORD got = 0;
    while (::ReadFile(in, &byte, 1, &got, nullptr) && got > 0) {
    }
    return 0;
  }
  if (mode == L"env" && argc > 2) {
    wchar_t value[512];
    const DWORD n = ::GetEnvironmentVariableW(argv[2], value, 512);
    if (n == 0 || n >= 512) return 2;
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(n), utf8.data(), bytes, nullptr, nullptr);
    write_all(out, utf8.data(), static_cast<DWORD>(utf8.size()));
    return 0;
  }
  return 100;
}
