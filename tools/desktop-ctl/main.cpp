// desktop-ctl: the client of a process's desktop-control socket (MW_WIN_DESKTOP_SOCKET).
// Sends each request given on the command line (one JSON object each) and prints each answer
// line. Exit status 0 when every answer was ok, 1 when one was not, 2 on usage or connection
// problems.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mw/base/files.hpp"

namespace {

int connect_to(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof(address.sun_path)) return -1;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_line(int fd, std::string& line) {
  line.clear();
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: desktop-ctl <socket> '<request>' ...\n  e.g. desktop-ctl /tmp/d.sock '{\"op\":\"icons\"}'\n");
    return 2;
  }
  const int fd = connect_to(argv[1]);
  if (fd < 0) {
    std::fprintf(stderr, "desktop-ctl: cannot connect to %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::string line;
    if (!mw::write_all(fd, std::string(argv[i]) + "\n") || !read_line(fd, line)) {
      std::fprintf(stderr, "desktop-ctl: the connection ended\n");
      ::close(fd);
      return 2;
    }
    std::printf("%s\n", line.c_str());
    if (line.rfind("{\"ok\":true", 0) != 0) status = 1;
  }
  std::fflush(stdout);
  ::close(fd);
  return status;
}
