// The share bridge's reader, writer and viewer input thread, wired as the share wires them, on a
// loopback connection to fake-link-app playing the link host's app port: the viewers' lines as
// the host translates page input, granted and not; what reaches SendInput and what is answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "features/share/host_lines.hpp"
#include "features/share/link_input.hpp"
#include "mw/input/test/recorded_input.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "process.hpp"

namespace mw::e2e {
namespace {

using namespace mw::app;
using namespace mw::input::test;
using ::testing::ElementsAre;

constexpr win::DWORD kAbs = 0xC000;

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class LinkBridgeTest : public win::test::StandInTest {};

TEST_F(LinkBridgeTest, ViewerLinesFromTheHostAreInjectedAndAnswered) {
  wt::set_monitors({{{0, 0, 1920, 1080}, 96}});
  Child host({program_path("fake-link-app"), "--serve", std::to_string(free_loopback_port())});
  const auto serving = host.wait_line(Stream::Out, "serving on 127.0.0.1:");
  ASSERT_TRUE(serving) << host.transcript();
  const int fd = connect_loopback(static_cast<std::uint16_t>(std::stoi(serving->substr(serving->rfind(':') + 1))));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(host.wait_line(Stream::Out, "accepted the bridge")) << host.transcript();

  // What the share sets up when its bridge connects.
  auto [writer_tx, writer_rx] = unbounded_channel<WriterMessage>();
  auto [capture_tx, capture_rx] = unbounded_channel<CaptureCommand>();
  auto [lines_tx, lines_rx] = unbounded_channel<HostLineMessage>();
  LinkBridge bridge;
  bridge.writer = std::move(writer_tx);
  std::atomic<int> ended{0};
  auto notice = std::make_shared<EndNotice>([&] { ++ended; });
  auto cell = std::make_shared<CaptureAreaCell>();
  cell->area = CaptureArea{std::nullopt, 0, 0, 1920, 1080};
  std::vector<std::string> err;
  std::mutex err_lock;
  const LoopOutput output{[](std::string_view) {}, [&](std::string_view s) {
                            std::lock_guard lock(err_lock);
                            err.emplace_back(s);
                          }};
  std::thread writer(run_bridge_writer, std::move(writer_rx), fd, bridge, notice);
  std::thread reader(run_host_line_reader, capture_tx, std::move(lines_tx), ::dup(fd), bridge.closed, bridge.stop, notice);
  std::thread input(run_link_input_thread, std::move(lines_rx), capture_tx, bridge, cell, output);

  for (const char* line : {
           R"({"grant":{"canControl":true},"viewer":1})",
           R"({"grant":{"canControl":false},"viewer":2})",
           R"({"input":{"action":"click","clickCount":1,"requestId":"c1","timestampMicros":0,"u":0.5,"v":0.5},"viewer":1})",
           R"({"input":{"action":"click","clickCount":1,"requestId":"c2","timestampMicros":0,"u":0.5,"v":0.5},"viewer":2})",
           R"({"input":{"action":"dragStart","requestId":"","timestampMicros":0,"u":0.25,"v":0.25},"viewer":1})",
           R"({"input":{"action":"dragMove","requestId":"","timestampMicros":0,"u":0.5,"v":0.25},"viewer":1})",
           R"({"input":{"action":"dragEnd","requestId":"","timestampMicros":0,"u":0.75,"v":0.25},"viewer":1})",
           R"({"input":{"action":"scroll","dx":0.0,"dy":0.5,"requestId":"","timestampMicros":0,"u":0.5,"v":0.5},"viewer":1})",
           R"({"input":{"action":"scroll","dx":0.0,"dy":0.5,"requestId":"","timestampMicros":0,"u":0.5,"v":0.5},"viewer":2})",
           R"({"key":{"action":"down","keycode":36,"modifiers":0,"timestampMicros":0},"viewer":1})",
           R"({"key":{"action":"up","keycode":36,"modifiers":0,"timestampMicros":0},"viewer":1})",
           R"({"key":{"action":"down","keycode":36,"modifiers":0,"timestampMicros":0},"viewer":2})",
           R"({"key":{"action":"text","modifiers":0,"text":"hi","timestampMicros":0},"viewer":1})",
           "idr",
       })
    host.send_line(std::string("send ") + line);
  const auto acked = host.find(Stream::Out, "\"requestId\":\"c2\"");
  ASSERT_TRUE(acked) << host.transcript();
  // The host hangs up: the reader has handed on every line by then, the input thread drains
  // them and ends with the queue.
  host.send_line("close");
  reader.join();
  input.join();
  bridge.writer.close();
  writer.join();

  std::vector<std::string> app;
  for (const auto& l : host.lines(Stream::Out))
    if (l.starts_with("app: "))
      app.push_back(std::regex_replace(l, std::regex(R"("injectedMicros":[1-9][0-9]*)"), R"("injectedMicros":N)"));
  EXPECT_THAT(app, ElementsAre(R"(app: {"role":{"canControl":true},"viewer":1})",
                               R"(app: {"role":{"canControl":false},"viewer":2})",
                               R"(app: {"ack":{"cursor":[960.0,540.0],"deliveredMicros":-1,"injectedMicros":N,"outcome":"pressed","requestId":"c1"},"viewer":1})",
                               R"(app: {"ack":{"deliveredMicros":-1,"injectedMicros":0,"outcome":"refused","requestId":"c2"},"viewer":2})"))
      << host.transcript();
  // Viewer 1's click at (960, 540), its drag along y 270 from x 480 to 1440, its scroll of 648
  // wheel units (five notches, the pointer already inside the target), Enter, and "hi" typed.
  EXPECT_THAT(inputs_since(), ElementsAre(M(kAbs | 1, 32784, 32797), M(kAbs | 2, 32784, 32797), M(4),
                                          M(kAbs | 1, 16392, 16398), M(kAbs | 2, 16392, 16398),
                                          M(kAbs | 1, 32784, 16398), M(kAbs | 1, 49176, 16398), M(4),
                                          M(0x800, 0, 0, -600), K(0x0D), K(0x0D, true), U('h', false),
                                          U('h', true), U('i', false), U('i', true)));
  EXPECT_EQ(capture_rx.try_recv(), (CaptureCommand{capture_command::Idr{}}));
  EXPECT_EQ(ended.load(), 1);  // the host ended the bridge, not the share
  EXPECT_THAT(err, ElementsAre("[link] grant viewer=Some(1) canControl=true", "[link] grant viewer=Some(2) canControl=false"));
}

}  // namespace
}  // namespace mw::e2e
