#include "mw/win/sessions.hpp"

#include "mw/win/environment.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::win {
namespace {

using SessionsTest = test::StandInTest;

// The text a query answers: "<failed>", "<null>" or the name.
std::u16string query(DWORD session, WtsInfoClass info) {
  char16_t* buffer = reinterpret_cast<char16_t*>(1);
  DWORD bytes = 99;
  if (!wts_query_session_information(wts_current_server_handle, session, info, &buffer, &bytes))
    return u"<failed>";
  if (buffer == nullptr) return bytes == 0 ? u"<null>" : u"<null with a size>";
  std::u16string text(buffer);
  EXPECT_EQ(bytes, (text.size() + 1) * 2);
  wts_free_memory(buffer);
  return text;
}

TEST_F(SessionsTest, TheDefaultConsoleUserIsThisAccount) {
  testing::set_environment_override("USERNAME", "alice");
  testing::set_environment_override("COMPUTERNAME", "DESK-7");
  const DWORD id = wts_get_active_console_session_id();
  ASSERT_NE(id, wts_no_console_session);
  EXPECT_EQ(query(id, WtsInfoClass::WTSUserName), u"alice");
  EXPECT_EQ(query(id, WtsInfoClass::WTSDomainName), u"DESK-7");
  EXPECT_EQ(query(id + 1, WtsInfoClass::WTSUserName), u"<failed>");
  EXPECT_EQ(get_last_error(), error_invalid_parameter);
}

TEST_F(SessionsTest, TestsScriptTheSessionAndFailures) {
  testing::set_console_session(testing::ConsoleSession{4, u"b\xD800", std::nullopt});
  EXPECT_EQ(wts_get_active_console_session_id(), 4u);
  EXPECT_EQ(query(4, WtsInfoClass::WTSUserName), u"b\xD800");
  EXPECT_EQ(query(4, WtsInfoClass::WTSDomainName), u"<null>");

  testing::fail_call("wts_query_session_information", error_access_denied, 1);
  EXPECT_EQ(query(4, WtsInfoClass::WTSUserName), u"<failed>");
  EXPECT_EQ(get_last_error(), error_access_denied);

  testing::fail_call("wts_get_active_console_session_id", error_access_denied, 1);
  EXPECT_EQ(wts_get_active_console_session_id(), wts_no_console_session);
  testing::set_console_session(std::nullopt);
  EXPECT_EQ(wts_get_active_console_session_id(), wts_no_console_session);

  testing::reset();
  EXPECT_EQ(wts_get_active_console_session_id(), 1u);
}

}  // namespace
}  // namespace mw::win
