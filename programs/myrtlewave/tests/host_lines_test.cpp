// The bridge reader: the host's lines sorted to the capture thread and the input thread, and
// the reader's end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "features/share/host_lines.hpp"

namespace mw::app {
namespace {

using namespace host_line;

struct Reader {
  Reader() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    host = fds[0];
    auto [ctx, crx] = unbounded_channel<CaptureCommand>();
    auto [htx, hrx] = unbounded_channel<HostLineMessage>();
    capture = std::move(crx);
    lines = std::move(hrx);
    thread = std::thread(run_host_line_reader, std::move(ctx), std::move(htx), fds[1], closed, stopping, notice);
  }
  void write(std::string_view s) { ASSERT_EQ(::write(host, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void end() {
    ::close(host);
    thread.join();
  }
  int host = -1;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> notices{0};
  std::shared_ptr<EndNotice> notice = std::make_shared<EndNotice>([this] { ++notices; });
  Receiver<CaptureCommand> capture;
  Receiver<HostLineMessage> lines;
  std::thread thread;
};

TEST(HostLineReader, SortsLinesToTheirQueuesAndGivesOneNoticeAtTheEnd) {
  Reader r;
  r.write("idr\r\nquality smooth\n\n{\"viewer\":1,\"grant\":true}\nnonsense\n{\"release\":1}");
  // The writer ends at the same moment: the notice still runs once.
  std::thread writer_end([&] { (*r.notice)(); });
  r.end();
  writer_end.join();
  EXPECT_EQ(r.notices.load(), 1);
  EXPECT_TRUE(r.closed->load());
  EXPECT_EQ(r.capture.try_recv(), (CaptureCommand{capture_command::Idr{}}));
  EXPECT_EQ(r.capture.try_recv(), (CaptureCommand{capture_command::Quality{QualityTier::Smooth}}));
  EXPECT_EQ(r.lines.try_recv(), (HostLineMessage{HostLine{Grant{1, false}}}));
  EXPECT_EQ(r.lines.try_recv(), (HostLineMessage{HostLineError{"not a JSON object"}}));
  EXPECT_EQ(r.lines.try_recv(), (HostLineMessage{HostLine{Release{}}}));
  EXPECT_FALSE(r.lines.try_recv());
}

TEST(HostLineReader, AStoppingShareGetsNoNoticeAndGoneReceiversDropLines) {
  Reader r;
  r.stopping->store(true);
  r.lines = {};  // the viewer input thread is gone
  r.write("{\"viewer\":1,\"grant\":true}\nidr\n");
  r.end();
  EXPECT_EQ(r.notices.load(), 0);
  EXPECT_EQ(r.capture.try_recv(), (CaptureCommand{capture_command::Idr{}}));
}

}  // namespace
}  // namespace mw::app
