// Keeps what the PC sends back to the phone as files, so that a test can look at it after the
// run: list replies, clipboard texts and command results as their JSON bodies, and the icons
// and thumbnails inside the lists as image files of their own.
//
// Names, with N counting the frames of one kind from 1 in the order they arrived and I the
// entry's position in its list from 1:
//   AppList-N.json, WindowList-N.json, InstalledApps-N.json, ClipboardSnapshot-N.json,
//   ClipboardSet-N.json, CommandResult-N.json   the body, byte for byte
//   AppList-N-icon-I.png, InstalledApps-N-icon-I.png   an entry's iconPNG
//   WindowList-N-thumbnail-I.jpg                        an entry's snapshotJPEG
// An entry without an image has no image file; a body that does not decode is kept all the
// same, without image files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "mw/protocol/wire.hpp"

namespace mw::phone_sim {

class ReplySaver {
 public:
  explicit ReplySaver(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Whether frames of this kind are kept.
  static bool keeps(protocol::FrameKind kind);

  // Writes the files for one received (opened) frame of a kind that is kept. Returns one line
  // per file: "saved NAME", or "could not save NAME: REASON".
  std::vector<std::string> save(protocol::FrameKind kind, std::span<const std::uint8_t> body);

 private:
  std::filesystem::path folder_;
  std::map<protocol::FrameKind, unsigned> counts_;
};

}  // namespace mw::phone_sim
