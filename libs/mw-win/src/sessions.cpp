#include "mw/win/sessions.hpp"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "machine.hpp"
#include "mw/win/environment.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace {

std::optional<SessionScript::Console> console_session() {
  // Outer: whether a test scripted the session; inner: the session it set (none: detached).
  using Scripted = std::optional<std::optional<SessionScript::Console>>;
  auto scripted = detail::current_machine()->sessions.with(
      [](SessionScript& s) { return s.scripted ? Scripted(s.console) : Scripted(); });
  if (scripted) return *scripted;
  auto wide = [](std::string_view variable) {
    return detail::utf8_to_utf16_lossy(get_environment_variable(variable).value_or(""));
  };
  return SessionScript::Console{1, wide("USERNAME"), wide("COMPUTERNAME"), std::nullopt};
}

}  // namespace

namespace detail {

std::optional<std::uint32_t> console_user_account() {
  const auto console = console_session();
  if (!console) return std::nullopt;
  return console->uid.value_or(static_cast<std::uint32_t>(::getuid()));
}

}  // namespace detail

DWORD wts_get_active_console_session_id() {
  if (auto fault = detail::enter_call("wts_get_active_console_session_id")) {
    set_last_error(*fault);
    return wts_no_console_session;
  }
  auto console = console_session();
  return console ? console->id : wts_no_console_session;
}

bool wts_query_session_information(HANDLE server, DWORD session_id, WtsInfoClass info_class,
                                   char16_t** buffer, DWORD* bytes_returned) {
  auto fail = [](DWORD code) {
    set_last_error(code);
    return false;
  };
  if (auto fault = detail::enter_call("wts_query_session_information")) return fail(*fault);
  if (buffer == nullptr || bytes_returned == nullptr) return fail(error_invalid_parameter);
  *buffer = nullptr;
  *bytes_returned = 0;
  if (server != wts_current_server_handle) return fail(error_invalid_handle);
  auto console = console_session();
  if (!console || console->id != session_id) return fail(error_invalid_parameter);

  const std::optional<std::u16string>* text = nullptr;
  switch (info_class) {
    case WtsInfoClass::WTSUserName: text = &console->user; break;
    case WtsInfoClass::WTSDomainName: text = &console->domain; break;
    default: return fail(error_invalid_parameter);
  }
  if (!*text) return true;
  const std::size_t bytes = ((*text)->size() + 1) * sizeof(char16_t);
  auto* out = static_cast<char16_t*>(std::malloc(bytes));
  if (out == nullptr) return fail(error_not_enough_memory);
  std::memcpy(out, (*text)->data(), bytes - sizeof(char16_t));
  out[(*text)->size()] = u'\0';
  *buffer = out;
  *bytes_returned = static_cast<DWORD>(bytes);
  return true;
}

void wts_free_memory(void* memory) {
  detail::enter_call("wts_free_memory");  // returns nothing on Windows; counted only
  std::free(memory);
}

}  // namespace mw::win
