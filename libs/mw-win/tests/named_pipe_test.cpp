#include "mw/win/named_pipe.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "mw/win/display.hpp"
#include "mw/win/process.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::win {
namespace {

class NamedPipeTest : public test::StandInTest {
 protected:
  // A server listening where "\\.\pipe\Demo" lives.
  int listen_on(std::u16string_view name) {
    const auto path = testing::named_pipe_socket(name);
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  }
};

TEST_F(NamedPipeTest, MissingPipeFailsAtOnce) {
  EXPECT_FALSE(wait_named_pipe(u"\\\\.\\pipe\\Nobody", 250));
  EXPECT_EQ(get_last_error(), error_file_not_found);
  EXPECT_EQ(create_file(std::u16string(u"\\\\.\\pipe\\Nobody"), generic_read | generic_write, 0, nullptr,
                        CreationDisposition::OpenExisting, file_attribute_normal),
            invalid_handle_value);
  EXPECT_EQ(get_last_error(), error_file_not_found);
}

TEST_F(NamedPipeTest, ClientWritesReadsPeeksAndSeesTheServerClose) {
  const int server = listen_on(u"demo");  // names compare ignoring case
  ASSERT_TRUE(wait_named_pipe(u"\\\\.\\pipe\\Demo", 250));
  HANDLE pipe = create_file(std::u16string(u"\\\\.\\PIPE\\Demo"), generic_read | generic_write, 0, nullptr,
                            CreationDisposition::OpenExisting, file_attribute_normal);
  ASSERT_NE(pipe, invalid_handle_value);
  const int conn = ::accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);

  DWORD n = 0;
  ASSERT_TRUE(write_file(pipe, "PING\n", 5, &n));
  char got[8] = {};
  ASSERT_EQ(::read(conn, got, sizeof got), 5);
  EXPECT_EQ(std::string(got, 5), "PING\n");

  DWORD available = 99;
  ASSERT_TRUE(peek_named_pipe(pipe, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);
  ASSERT_EQ(::write(conn, "PONG 1\n", 7), 7);
  ::close(conn);
  char peeked[4] = {};
  DWORD peeked_n = 0;
  ASSERT_TRUE(peek_named_pipe(pipe, peeked, sizeof peeked, &peeked_n, &available, nullptr));
  EXPECT_EQ(available, 7u);
  EXPECT_EQ(std::string(peeked, peeked_n), "PONG");

  char reply[16] = {};
  ASSERT_TRUE(read_file(pipe, reply, sizeof reply, &n));
  EXPECT_EQ(std::string(reply, n), "PONG 1\n");
  // Drained and the server gone: both calls say so.
  EXPECT_FALSE(peek_named_pipe(pipe, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(get_last_error(), error_broken_pipe);
  EXPECT_FALSE(read_file(pipe, reply, sizeof reply, &n));
  EXPECT_EQ(get_last_error(), error_broken_pipe);
  EXPECT_TRUE(close_handle(pipe));
  ::close(server);
}

// ---- monitors -----------------------------------------------------------------------------

std::vector<std::pair<RECT, DWORD>> monitors() {
  std::vector<std::pair<RECT, DWORD>> out;
  EXPECT_TRUE(enum_display_monitors(
      nullptr, nullptr,
      [](HMONITOR m, void*, RECT*, LPARAM data) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        EXPECT_TRUE(get_monitor_info(m, &info));
        reinterpret_cast<std::vector<std::pair<RECT, DWORD>>*>(data)->emplace_back(info.rcMonitor, info.dwFlags);
        return true;
      },
      reinterpret_cast<LPARAM>(&out)));
  return out;
}

using MonitorsTest = test::StandInTest;

TEST_F(MonitorsTest, PublishedMonitorJoinsTheDesktopsAndLeavesAgain) {
  testing::set_monitors({{{-1920, 0, 0, 1080}, 96}, {{0, 0, 2560, 1440}, 144}});
  auto before = monitors();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].second, 0u);
  EXPECT_EQ(before[1].second, monitorinfof_primary);

  std::ofstream(testing::published_monitor_file()) << R"({"width":1179,"height":2556})";
  auto with = monitors();
  ASSERT_EQ(with.size(), 3u);
  const RECT r = with[2].first;  // right of the others, top-aligned
  EXPECT_EQ(r.left, 2560);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 2560 + 1179);
  EXPECT_EQ(r.bottom, 2556);
  ASSERT_TRUE(set_process_dpi_awareness_context(dpi_awareness_context_per_monitor_aware_v2));
  EXPECT_EQ(get_system_metrics(sm_cxvirtualscreen), 1920 + 2560 + 1179);

  std::filesystem::remove(testing::published_monitor_file());
  EXPECT_EQ(monitors().size(), 2u);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  EXPECT_FALSE(get_monitor_info(reinterpret_cast<HMONITOR>(std::uintptr_t{3}), &info));
  info.cbSize = 72;
  EXPECT_FALSE(get_monitor_info(reinterpret_cast<HMONITOR>(std::uintptr_t{1}), &info));
  EXPECT_EQ(get_last_error(), error_invalid_parameter);
}

}  // namespace
}  // namespace mw::win
