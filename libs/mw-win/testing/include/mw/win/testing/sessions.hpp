// The console session of the Remote Desktop Services queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mw/win/sessions.hpp"

namespace mw::win::testing {

// The console session as a test sets it. A name left nullopt is answered with success and a
// null buffer; the texts may hold unpaired surrogates.
struct ConsoleSession {
  DWORD id = 1;
  std::optional<std::u16string> user;
  std::optional<std::u16string> domain;
  // The POSIX account that owns the signed-in user's files (which rings a service-account reader
  // takes); unset: the account running the test.
  std::optional<std::uint32_t> uid;
};

// Replaces the console session of the current machine; nullopt detaches it.
void set_console_session(std::optional<ConsoleSession> session);

}  // namespace mw::win::testing
