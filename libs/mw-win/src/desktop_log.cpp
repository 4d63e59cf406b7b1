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
    for (auto& [key, value] : fields.items()) line[key] = std::move(value);
  }
  // Invalid UTF-8 in a title must not throw out of a platform call.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');

  const auto root = stand_in_root();
  const auto path = root / "desktop-log.jsonl";
  // Opened afresh for every line with O_APPEND and written in one call, so the lines of
  // several processes never interleave.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == ENOENT && make_private_folder(root)) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace mw::win::detail
