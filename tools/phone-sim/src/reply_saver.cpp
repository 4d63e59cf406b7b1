#include "mw/phone_sim/reply_saver.hpp"

#include <fmt/format.h>

#include <optional>

#include "mw/base/files.hpp"
#include "mw/base/json.hpp"
#include "mw/protocol/apps_messages.hpp"

namespace mw::phone_sim {
namespace {

using protocol::FrameKind;

struct Image {
  std::size_t position = 0;  // from 1
  const mw::Bytes* bytes = nullptr;
};

// The images of a list's entries, with their positions; entries without one are skipped.
template <class List, class Member>
std::vector<Image> images_of(const List& list, Member member) {
  std::vector<Image> out;
  std::size_t position = 0;
  for (const auto& entry : list) {
    ++position;
    if (const auto& image = entry.*member) out.push_back({position, &*image});
  }
  return out;
}

}  // namespace

bool ReplySaver::keeps(FrameKind kind) {
  switch (kind) {
    case FrameKind::AppList: case FrameKind::WindowList: case FrameKind::InstalledApps:
    case FrameKind::ClipboardSnapshot: case FrameKind::ClipboardSet: case FrameKind::CommandResult:
      return true;
    default:
      return false;
  }
}

std::vector<std::string> ReplySaver::save(FrameKind kind, std::span<const std::uint8_t> body) {
  std::vector<std::string> lines;
  if (!keeps(kind)) return lines;
  const std::string stem = fmt::format("{}-{}", protocol::frame_kind_name(kind), ++counts_[kind]);
  auto write = [&](const std::string& name, std::span<const std::uint8_t> bytes) {
    if (auto written = mw::write_file_atomic(folder_ / name, bytes); !written)
      lines.push_back(fmt::format("could not save {}: {}", name, written.error().message()));
    else
      lines.push_back("saved " + name);
  };
  write(stem + ".json", body);

  const std::string_view text = mw::as_text(body);
  std::vector<Image> images;
  std::string_view image_name = "icon";
  std::string_view extension = "png";
  // Decoded here, kept alive while the images are written.
  std::optional<protocol::AppList> apps;
  std::optional<protocol::WindowList> windows;
  std::optional<protocol::InstalledApps> installed;
  if (kind == FrameKind::AppList) {
    if (auto v = mw::json::from_string<protocol::AppList>(text)) {
      apps = std::move(*v);
      images = images_of(apps->apps, &protocol::AppInfo::icon_png);
    }
  } else if (kind == FrameKind::WindowList) {
    if (auto v = mw::json::from_string<protocol::WindowList>(text)) {
      windows = std::move(*v);
      images = images_of(windows->windows, &protocol::WindowInfo::snapshot_jpeg);
      image_name = "thumbnail";
      extension = "jpg";
    }
  } else if (kind == FrameKind::InstalledApps) {
    if (auto v = mw::json::from_string<protocol::InstalledApps>(text)) {
      installed = std::move(*v);
      images = images_of(installed->apps, &protocol::InstalledApp::icon_png);
    }
  }
  for (const auto& image : images)
    write(fmt::format("{}-{}-{}.{}", stem, image_name, image.position, extension), *image.bytes);
  return lines;
}

}  // namespace mw::phone_sim
