#include "desktop_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mw/win/environment.hpp"
#include "private_files.hpp"

namespace mw::win::detail {

void append_desktop_log(std::string_view call, nlohmann::json fields) {
  nlohmann::json line = nlohmann::json::object();
  line["call"] = std::string(call);
  if (fields.is_object()) {
    for (auto& [key, value] : fields.items()) {
      if (key != "call") line[key] = std::move(value);
    }
  }
  // Lossy UTF-8 rather than an exception: a recorded text with a lone surrogate still logs.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');

  const auto root = stand_in_root();
  if (!make_private_folder(root)) return;
  const auto path = root / "desktop-log.jsonl";
  // Opened afresh for every line and written with one write(): with O_APPEND each process's
  // line lands whole at the end, so lines of several processes never interleave.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace mw::win::detail
