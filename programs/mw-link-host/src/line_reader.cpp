#include "mw/link/line_reader.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/link/control.hpp"

namespace mw::link {

void LineAssembler::feed(std::string_view bytes, const std::function<void(Item&&)>& on_item) {
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    const std::string_view part = bytes.substr(0, lf);
    if (!overlong_) {
      // One byte over the cap is kept for a CR that the LF will remove.
      if (pending_.size() + part.size() > max_ + 1) {
        overlong_ = true;
        pending_.clear();
      } else {
        pending_.append(part);
      }
    }
    if (lf == std::string_view::npos) return;
    if (!overlong_ && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    if (overlong_ || pending_.size() > max_)
      on_item({Item::Kind::TooLong, {}});
    else
      on_item({Item::Kind::Line, std::move(pending_)});
    pending_.clear();
    overlong_ = false;
    bytes.remove_prefix(lf + 1);
  }
}

std::optional<LineAssembler::Item> LineAssembler::finish() {
  if (overlong_) {
    overlong_ = false;
    return Item{Item::Kind::TooLong, {}};
  }
  if (pending_.empty()) return std::nullopt;
  if (pending_.size() > max_) {
    pending_.clear();
    return Item{Item::Kind::TooLong, {}};
  }
  Item item{Item::Kind::Line, std::move(pending_)};
  pending_.clear();
  return item;
}

void read_control_lines(int fd, const std::function<bool(std::string)>& deliver, Console& console,
                        std::size_t max_line_bytes) {
  console.out(reading_commands_line());
  LineAssembler assembler(max_line_bytes);
  bool stop = false;
  const auto handle = [&](LineAssembler::Item&& item) {
    if (stop) return;
    if (item.kind == LineAssembler::Item::Kind::TooLong) {
      console.err(fmt::format("[ctl] a line longer than {} bytes was dropped", max_line_bytes));
      return;
    }
    if (!is_valid_utf8(item.text)) {
      stop = true;  // as a read error: the control plane ends
      return;
    }
    console.out(received_line(item.text));
    if (!deliver(std::move(item.text))) stop = true;
  };
  std::array<char, 8192> buf;
  while (!stop) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    assembler.feed({buf.data(), static_cast<std::size_t>(n)}, handle);
  }
  if (!stop)
    if (auto last = assembler.finish()) handle(std::move(*last));
}

}  // namespace mw::link
