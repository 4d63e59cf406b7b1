// Any bytes as a DOCX archive: an answer or a failure text, never a crash or a runaway
// inflation.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "mw/agent_tools/documents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("docx", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size) && ::lseek(fd, 0, SEEK_SET) == 0)
    (void)mw::agent_tools::read_docx_text(fd);
  ::close(fd);
  return 0;
}
