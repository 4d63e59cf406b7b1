#include "mw/link/app_line.hpp"

namespace mw::link {

std::optional<AppLine> parse_app_line(std::string_view line) {
  auto message = link_lines::read_app_line(line);
  if (!message) return std::nullopt;
  if (auto* record = std::get_if<link_lines::FrameRecord>(&*message)) {
    auto unit = assemble_access_unit(*record);
    if (!unit) return std::nullopt;
    return AppLine{AppLine::Frame{std::move(*unit)}};
  }
  return std::visit(
      [](auto&& other) -> std::optional<AppLine> {
        using T = std::decay_t<decltype(other)>;
        if constexpr (std::is_same_v<T, link_lines::FrameRecord>) {
          return std::nullopt;  // handled above
        } else {
          return AppLine{std::move(other)};
        }
      },
      std::move(*message));
}

}  // namespace mw::link
