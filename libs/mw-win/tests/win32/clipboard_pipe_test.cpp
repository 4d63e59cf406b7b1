#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mw/win/clipboard.hpp"
#include "mw/win/named_pipe.hpp"
#include "test_support.hpp"

namespace mw::win {
namespace {

TEST(Clipboard, UnicodeTextGoesOutAndComesBackThroughGlobalMemory) {
  const std::u16string text = u"Myrtlewave · 剪贴板";
  const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
  ASSERT_TRUE(open_clipboard(nullptr));
  ASSERT_TRUE(empty_clipboard());
  const HGLOBAL block = global_alloc(gmem_moveable, bytes);
  ASSERT_NE(block, nullptr);
  std::memcpy(global_lock(block), text.c_str(), bytes);
  global_unlock(block);
  ASSERT_NE(set_clipboard_data(cf_unicodetext, block), nullptr);
  ASSERT_TRUE(close_clipboard());

  ASSERT_TRUE(open_clipboard(nullptr));
  const HGLOBAL got = get_clipboard_data(cf_unicodetext);
  ASSERT_NE(got, nullptr);
  EXPECT_GE(global_size(got), bytes);
  const auto* units = static_cast<const char16_t*>(global_lock(got));
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(std::u16string(units), text);
  global_unlock(got);
  EXPECT_TRUE(close_clipboard());
  EXPECT_FALSE(close_clipboard());  // no longer open
}

TEST(NamedPipe, AClientWaitsForTheServerAndPeeksWithoutTakingTheBytes) {
  const std::wstring name = L"\\\\.\\pipe\\mw-win32-test-" + std::to_wstring(::GetCurrentProcessId());
  EXPECT_FALSE(wait_named_pipe(test::u16(name), 10));
  EXPECT_EQ(get_last_error(), error_file_not_found);

  const ::HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                             4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(wait_named_pipe(test::u16(name), 1000));
  const HANDLE client = create_file(name, generic_read, 0, nullptr, CreationDisposition::OpenExisting, 0);
  ASSERT_NE(client, invalid_handle_value);
  DWORD available = 99;
  ASSERT_TRUE(peek_named_pipe(client, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);

  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(server, "hello", 5, &written, nullptr));
  char buffer[8] = {};
  DWORD read = 0;
  ASSERT_TRUE(peek_named_pipe(client, buffer, 3, &read, &available, nullptr));
  EXPECT_EQ(std::string(buffer, read), "hel");
  EXPECT_EQ(available, 5u);
  ASSERT_TRUE(::ReadFile(client, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "hello");  // the peek took nothing

  ::CloseHandle(server);
  EXPECT_FALSE(peek_named_pipe(client, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(get_last_error(), 109u);  // ERROR_BROKEN_PIPE
  close_handle(client);
}

}  // namespace
}  // namespace mw::win
