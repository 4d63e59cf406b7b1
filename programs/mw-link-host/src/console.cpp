#include "mw/link/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace mw::link {
namespace {

void write_line(int fd, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  // One write for the whole line; loop only for the rare short write on a pipe.
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed output is not worth failing the room for
    }
    done += static_cast<std::size_t>(n);
  }
}

class ProcessConsole final : public Console {
 public:
  void out(std::string_view line) override { write_line(STDOUT_FILENO, line); }
  void err(std::string_view line) override { write_line(STDERR_FILENO, line); }
};

}  // namespace

Console& process_console() {
  static ProcessConsole console;
  return console;
}

}  // namespace mw::link
