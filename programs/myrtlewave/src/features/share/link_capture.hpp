// The share's capture thread ("link-capture"): applies the commands that reached it, captures
// the desktop, the foreground window or a pinned application at the tier's size limit, encodes
// it, writes it as a frame line on the bridge, publishes the captured area for the viewers'
// pointer input, announces target changes, and keeps to the tier's frame rate. Also the frame
// and target lines it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link_bridge.hpp"
#include "mw/app/output.hpp"
#include "mw/base/channel.hpp"
#include "mw/mirror/h264.hpp"

namespace mw::app {

// Runs until a Stop command arrives or the bridge refuses a frame; its log lines go to
// `output.err`. It starts on tier "auto" showing the desktop.
void link_capture_thread(Receiver<CaptureCommand> commands, std::shared_ptr<CaptureAreaCell> area,
                         LinkBridge bridge, LoopOutput output);

// {"avcc":…,"pps":…,"sps":…,"timestampMicros":N}, byte strings in padded base64.
std::string encode_frame_line(const mirror::EncodedAccessUnit& unit, std::uint64_t timestamp_micros);
// {"target":{"kind":"desktop"}}, or with "id" and "name" for an app.
std::string encode_target_line(const CaptureTarget& target);

}  // namespace mw::app
