// A duplicated socket, the stack record and thread names against the system's own calls (run
// under Wine by the windows preset).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>

#include "mw/win/sockets.hpp"
#include "mw/win/stack_trace.hpp"
#include "mw/win/thread_description.hpp"

namespace mw::win {
namespace {

class SocketsWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa_), 0); }
  void TearDown() override { ::WSACleanup(); }
  WSADATA wsa_{};
};

// A connected loopback pair: {client, server}.
std::pair<SOCKET, SOCKET> connected_pair() {
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int len = sizeof at;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return {INVALID_SOCKET, INVALID_SOCKET};
  const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return {INVALID_SOCKET, INVALID_SOCKET};
  const SOCKET server = ::accept(listener, nullptr, nullptr);
  ::closesocket(listener);
  return {client, server};
}

TEST_F(SocketsWin32Test, ADuplicateCarriesTheConnectionUntilTheLastCopyCloses) {
  auto [client, server] = connected_pair();
  ASSERT_NE(client, INVALID_SOCKET);
  ASSERT_NE(server, INVALID_SOCKET);
  auto copy = duplicate_socket(client);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_NE(*copy, client);

  // The original goes; the copy still sends on the same connection.
  EXPECT_EQ(closesocket(client), 0);
  ASSERT_EQ(::send(static_cast<SOCKET>(*copy), "hi", 2, 0), 2);
  char got[4] = {};
  ASSERT_EQ(::recv(server, got, sizeof got, 0), 2);
  EXPECT_EQ(std::string(got, 2), "hi");

  // The last copy closed, the peer reads the end.
  EXPECT_EQ(closesocket(*copy), 0);
  EXPECT_EQ(::recv(server, got, sizeof got, 0), 0);
  ::closesocket(server);

  // A socket that is gone is refused with Winsock's code.
  auto none = duplicate_socket(*copy);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), wsaenotsock);
  EXPECT_EQ(closesocket(*copy), -1);
  EXPECT_EQ(get_last_error(), wsaenotsock);
}

[[gnu::noinline]] std::vector<std::string> trace_here() { return capture_stack_back_trace(0, 8); }

TEST(StackTraceWin32Test, FramesNameTheModuleAndTheOffset) {
  const auto frames = trace_here();
  ASSERT_FALSE(frames.empty());
  EXPECT_LE(frames.size(), 8u);
  // The innermost frame is the caller's, inside this test program.
  EXPECT_EQ(frames[0].rfind("mw_win32_tests.exe+0x", 0), 0u) << frames[0];
  EXPECT_LT(capture_stack_back_trace(1, 8).size(), frames.size() + 1);
}

TEST(ThreadDescriptionWin32Test, TheSystemKeepsTheName) {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) GTEST_SKIP() << "this system keeps no thread names";
  ASSERT_TRUE(set_thread_description(u"mw-wine-test-thread-name"));
  PWSTR name = nullptr;
  ASSERT_TRUE(SUCCEEDED(get(::GetCurrentThread(), &name)));
  EXPECT_EQ(std::wstring(name), L"mw-wine-test-thread-name");  // no length limit here
  ::LocalFree(name);
}

}  // namespace
}  // namespace mw::win
