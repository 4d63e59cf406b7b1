#include "mw/link/line_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace mw::link {
namespace {

std::vector<std::string> assemble(std::vector<std::string> chunks, std::size_t cap) {
  LineAssembler a(cap);
  std::vector<std::string> got;
  auto take = [&](LineAssembler::Item&& item) {
    got.push_back(item.kind == LineAssembler::Item::Kind::TooLong ? "<too long>" : item.text);
  };
  for (const auto& c : chunks) a.feed(c, take);
  if (auto last = a.finish()) take(std::move(*last));
  return got;
}

TEST(LineAssembler, SplitsAtLineFeedsAcrossChunks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(assemble({"list\nallow 1\r\n", "\n", "ki", "ck 2\r", "\nlast"}, 64),
            (V{"list", "allow 1", "", "kick 2", "last"}));
  // Only a CR right before the LF is dropped.
  EXPECT_EQ(assemble({"a\rb\r\r\n", "tail\r"}, 64), (V{"a\rb\r", "tail\r"}));
}

TEST(LineAssembler, CapsLineLength) {
  using V = std::vector<std::string>;
  EXPECT_EQ(assemble({"1234\n12345\n123456\nok\n"}, 5), (V{"1234", "12345", "<too long>", "ok"}));
  // The CR does not count against the cap; a long line spread over chunks is dropped whole.
  EXPECT_EQ(assemble({"12345\r\n", "123", "456", "789\nok"}, 5), (V{"12345", "<too long>", "ok"}));
  EXPECT_EQ(assemble({"1234567"}, 5), (V{"<too long>"}));
}

struct ReaderRun {
  std::vector<std::string> delivered;
  RecordingConsole console;
};

void run_reader(const std::string& input, ReaderRun& run, std::size_t stop_after = 1000) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  read_control_lines(
      fds[0],
      [&](std::string line) {
        run.delivered.push_back(std::move(line));
        return run.delivered.size() < stop_after;
      },
      run.console, 8192);
  ::close(fds[0]);
  writer.join();
}

TEST(ControlReader, EchoesEveryLineAndHandsItOverWhole) {
  ReaderRun run;
  const std::string long_line(300, 'z');
  run_reader("list\r\n\n" + long_line + "\n" + std::string(9000, 'q') + "\nquality auto", run);
  EXPECT_EQ(run.delivered, (std::vector<std::string>{"list", "", long_line, "quality auto"}));
  EXPECT_EQ(run.console.out_lines(),
            (std::vector<std::string>{"[ctl] reading commands from stdin", "[ctl] received: list",
                                      "[ctl] received: ", "[ctl] received: " + std::string(120, 'z'),
                                      "[ctl] received: quality auto"}));
  EXPECT_EQ(run.console.err_lines(), (std::vector<std::string>{"[ctl] a line longer than 8192 bytes was dropped"}));
}

TEST(ControlReader, EndsOnALineThatIsNotUtf8OrWhenTheRoomStopsListening) {
  ReaderRun bad;
  run_reader("list\nab\xff\ncreds\n", bad);
  EXPECT_EQ(bad.delivered, (std::vector<std::string>{"list"}));

  ReaderRun closed;
  run_reader("list\ncreds\nkick 1\n", closed, 1);
  EXPECT_EQ(closed.delivered, (std::vector<std::string>{"list"}));
  EXPECT_EQ(closed.console.out_lines().size(), 2u);  // the reading line and one echo
}

}  // namespace
}  // namespace mw::link
