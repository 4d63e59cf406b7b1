// Processes, pipes, tokens and sessions with the Win32 calls. The calls pass straight through
// except CreateProcessW, whose layer form differs in shape and in two safer defaults (see
// create_process below).
#include "mw/win/process.hpp"

#include <wtsapi32.h>

#include <cstdio>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "mw/win/desktop.hpp"
#include "mw/win/sessions.hpp"
#include "wide.hpp"

namespace mw::win {
namespace {

bool fail(DWORD code) {
  ::SetLastError(code);
  return false;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool has_extension(const std::wstring& name) {
  const auto dot = name.find_last_of(L'.');
  return dot != std::wstring::npos && name.find_first_of(L"\\/", dot) == std::wstring::npos;
}

// The program a command line names when no application name is given. CreateProcessW would
// also look in the current folder (before PATH): a file planted there must not run instead of a
// system tool, so only PATH's absolute folders are searched, as the layer does everywhere.
// A name with a folder in it is taken as it is; ".exe" is added to a name without extension.
std::wstring program_from_path(const std::wstring& name) {
  const std::wstring file = has_extension(name) ? name : name + L".exe";
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return file;
  const DWORD needed = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(needed, L'\0');
  path.resize(needed ? ::GetEnvironmentVariableW(L"PATH", path.data(), needed) : 0);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
    const bool absolute = (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) ||
                          folder.starts_with(L"\\\\");
    if (!absolute) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    if (is_file(folder + file)) return folder + file;
  }
  return {};
}

// The first argument of a command line: up to the first space or tab outside double quotes,
// the quotes dropped (how the system reads the program's name).
std::wstring first_argument(const std::wstring& command_line) {
  std::wstring name;
  bool quoted = false;
  for (wchar_t c : command_line) {
    if (c == L'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == L' ' || c == L'\t')) break;
    name += c;
  }
  return name;
}

// What the child inherits: only the standard handles it is given, each once, and only those
// that are inheritable. Without the list every inheritable handle of this process would go to
// the child, among them the pipe ends made for another child at the same time, whose reader
// would then never see the end of its pipe.
std::vector<HANDLE> inherited_handles(const StartupInfo& startup) {
  std::vector<HANDLE> handles;
  if (!(startup.flags & startf_usestdhandles)) return handles;
  for (HANDLE h : {startup.std_input, startup.std_output, startup.std_error}) {
    DWORD flags = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetHandleInformation(h, &flags) ||
        !(flags & HANDLE_FLAG_INHERIT))
      continue;
    bool seen = false;
    for (HANDLE other : handles) seen = seen || other == h;
    if (!seen) handles.push_back(h);
  }
  return handles;
}

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    ::operator delete(list);
  }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// A list naming `handles` (which must outlive it) as the only ones to inherit.
AttributeList handle_list(std::vector<HANDLE>& handles) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* memory = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(size));
  if (!::InitializeProcThreadAttributeList(memory, 1, 0, &size)) {
    ::operator delete(memory);
    return nullptr;
  }
  AttributeList list(memory);
  if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr))
    return nullptr;
  return list;
}

}  // namespace

bool create_pipe(HANDLE* read_end, HANDLE* write_end, const SecurityAttributes* attributes, DWORD size) {
  SECURITY_ATTRIBUTES native{sizeof native, nullptr, attributes && attributes->inherit_handle ? TRUE : FALSE};
  return ::CreatePipe(read_end, write_end, &native, size);
}

bool set_handle_information(HANDLE handle, DWORD mask, DWORD flags) {
  return ::SetHandleInformation(handle, mask, flags);
}

bool read_file(HANDLE handle, void* buffer, DWORD bytes_to_read, DWORD* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  DWORD done = 0;
  // ReadFile wants the count's address when there is no overlapped structure.
  const bool ok = ::ReadFile(handle, buffer, bytes_to_read, &done, nullptr);
  if (bytes_read) *bytes_read = done;
  return ok;
}

bool write_file(HANDLE handle, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written) {
  if (bytes_written) *bytes_written = 0;
  DWORD done = 0;
  const bool ok = ::WriteFile(handle, buffer, bytes_to_write, &done, nullptr);
  if (bytes_written) *bytes_written = done;
  return ok;
}

bool create_process(std::u16string_view application_name, std::u16string_view command_line, bool inherit_handles,
                    DWORD creation_flags, std::u16string_view current_directory, const StartupInfo& startup,
                    ProcessInformation* information) {
  return create_process(application_name, command_line, inherit_handles, creation_flags, std::nullopt,
                        current_directory, startup, information);
}

bool create_process(std::u16string_view application_name, std::u16string_view command_line, bool inherit_handles,
                    DWORD creation_flags, std::optional<std::u16string_view> environment,
                    std::u16string_view current_directory, const StartupInfo& startup,
                    ProcessInformation* information) {
  if (information == nullptr || (command_line.empty() && application_name.empty()))
    return fail(error_invalid_parameter);
  std::wstring application = detail::wide(application_name);
  // The command line is the call's to change, so it is a copy.
  std::wstring line = detail::wide(command_line);
  if (application.empty()) {
    application = program_from_path(first_argument(line));
    if (application.empty()) return fail(error_file_not_found);
  }
  const std::wstring directory = detail::wide(current_directory);
  std::wstring block;
  if (environment) {
    block = detail::wide(*environment);
    creation_flags |= CREATE_UNICODE_ENVIRONMENT;  // the layer's blocks are always UTF-16
  }

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = startup.flags;
  info.StartupInfo.hStdInput = startup.std_input;
  info.StartupInfo.hStdOutput = startup.std_output;
  info.StartupInfo.hStdError = startup.std_error;
  std::vector<HANDLE> handles = inherit_handles ? inherited_handles(startup) : std::vector<HANDLE>{};
  AttributeList list;
  if (!handles.empty()) {
    list = handle_list(handles);
    if (!list) return false;
    info.lpAttributeList = list.get();
    info.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    creation_flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    info.StartupInfo.cb = sizeof(STARTUPINFOW);
  }

  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(application.c_str(), line.empty() ? nullptr : line.data(), nullptr, nullptr,
                        handles.empty() ? FALSE : TRUE, creation_flags,
                        environment ? static_cast<void*>(block.data()) : nullptr, detail::or_null(directory),
                        &info.StartupInfo, &created))
    return false;
  information->process = created.hProcess;
  information->thread = created.hThread;
  information->process_id = created.dwProcessId;
  information->thread_id = created.dwThreadId;
  ::SetLastError(ERROR_SUCCESS);
  return true;
}

std::u16string get_environment_strings() {
  wchar_t* strings = ::GetEnvironmentStringsW();
  if (strings == nullptr) return std::u16string(2, u'\0');
  const wchar_t* end = strings;
  while (*end != L'\0' || *(end + 1) != L'\0') ++end;
  const wchar_t* begin = strings;
  std::u16string block(begin, end + 2);  // with the empty entry that ends the block
  ::FreeEnvironmentStringsW(strings);
  return block;
}

DWORD wait_for_single_object(HANDLE handle, DWORD milliseconds) { return ::WaitForSingleObject(handle, milliseconds); }

bool get_exit_code_process(HANDLE process, DWORD* exit_code) { return ::GetExitCodeProcess(process, exit_code); }

DWORD get_current_process_id() { return ::GetCurrentProcessId(); }

std::expected<std::filesystem::path, DWORD> get_module_file_name() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::unexpected(::GetLastError());
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    if (path.size() >= 32768) return std::unexpected(error_insufficient_buffer);
    path.resize(path.size() * 2);  // cut short: the path is longer than the buffer
  }
}

void exit_process(UINT exit_code) {
  // Only the streams this process writes: flushing every stream takes each one's lock, and a
  // thread blocked reading standard input holds that one's until a line comes.
  std::fflush(stdout);
  std::fflush(stderr);
  ::ExitProcess(exit_code);
}

HANDLE open_process(DWORD desired_access, bool inherit_handle, DWORD process_id) {
  return ::OpenProcess(desired_access, inherit_handle, process_id);
}

bool query_full_process_image_name(HANDLE process, DWORD flags, char16_t* buffer, DWORD* size) {
  return ::QueryFullProcessImageNameW(process, flags, reinterpret_cast<LPWSTR>(buffer), size);
}

HANDLE get_current_process() { return ::GetCurrentProcess(); }

bool open_process_token(HANDLE process, DWORD desired_access, HANDLE* token) {
  return ::OpenProcessToken(process, desired_access, token);
}

bool get_token_information(HANDLE token, TokenInformationClass information_class, void* information, DWORD length,
                           DWORD* return_length) {
  return ::GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(information_class), information, length,
                               return_length);
}

std::uint8_t* get_sid_sub_authority_count(PSID sid) { return ::GetSidSubAuthorityCount(sid); }

DWORD* get_sid_sub_authority(PSID sid, DWORD index) { return ::GetSidSubAuthority(sid, index); }

bool process_id_to_session_id(DWORD process_id, DWORD* session_id) {
  return ::ProcessIdToSessionId(process_id, session_id);
}

bool terminate_process(HANDLE process, UINT exit_code) { return ::TerminateProcess(process, exit_code); }

DWORD get_current_thread_id() { return ::GetCurrentThreadId(); }

DWORD wts_get_active_console_session_id() { return ::WTSGetActiveConsoleSessionId(); }

bool wts_query_session_information(HANDLE server, DWORD session_id, WtsInfoClass info_class, char16_t** buffer,
                                   DWORD* bytes_returned) {
  return ::WTSQuerySessionInformationW(server, session_id, static_cast<WTS_INFO_CLASS>(info_class),
                                       reinterpret_cast<LPWSTR*>(buffer), bytes_returned);
}

void wts_free_memory(void* memory) {
  if (memory) ::WTSFreeMemory(memory);
}

}  // namespace mw::win
