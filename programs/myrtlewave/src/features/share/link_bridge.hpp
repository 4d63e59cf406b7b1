// The share bridge to the link host as the share's threads use it: the writer's line queue with
// its closed flag and in-flight counts, the lines the main program writes to the host (role
// answers and input acknowledgements), the capture thread's commands and the captured area.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mw/base/channel.hpp"
#include "mw/mirror/link_encoder.hpp"
#include "mw/protocol/screen_messages.hpp"
#include "mw/win/sockets.hpp"

namespace mw::app {

// One thread's own copy of the bridge socket (a descriptor or a Winsock handle), used with
// blocking calls and closed when this goes. The writer and the reader each hold one, so the
// writer's shutdown ends the reader's wait on either system.
class BridgeSocket {
 public:
  explicit BridgeSocket(win::NativeSocket socket);
  BridgeSocket(BridgeSocket&&) noexcept;
  BridgeSocket& operator=(BridgeSocket&&) noexcept;
  ~BridgeSocket();

  // What arrived, up to `size` bytes; 0 at the end of the stream, on a shut-down socket or a
  // failed read.
  std::size_t read_some(char* buffer, std::size_t size);
  // Every byte (resuming after short writes); false on a failed write.
  bool write_whole(std::string_view bytes);
  // Both directions, which wakes a reader on another copy.
  void shut_down();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lines of one kind queued and not yet written; senders stop at the limit.
struct InFlightCounter {
  std::atomic<std::uint64_t> count{0};
  std::uint64_t limit = 8;

  // Takes a place; false when `limit` lines wait already.
  bool try_take() {
    auto n = count.load();
    do {
      if (n >= limit) return false;
    } while (!count.compare_exchange_weak(n, n + 1));
    return true;
  }
  // Gives a place back, never going below zero.
  void give_back() {
    auto n = count.load();
    while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {
    }
  }
};

struct WriterMessage {
  enum class Kind { Frame, Audio, Other, Close } kind = Kind::Other;
  std::string line;  // "\n" included
};

struct LinkBridge {
  Sender<WriterMessage> writer;
  std::shared_ptr<InFlightCounter> frames = std::make_shared<InFlightCounter>();
  std::shared_ptr<InFlightCounter> audio = std::make_shared<InFlightCounter>();
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// Queues one line for the writer unless the bridge is closed (then the line is dropped).
void send_link_line(const LinkBridge& bridge, std::string line);

// Calls its action the first time only, from whichever thread gets there first.
class EndNotice {
 public:
  explicit EndNotice(std::function<void()> action) : action_(std::move(action)) {}
  void operator()() {
    if (!fired_.exchange(true)) action_();
  }

 private:
  std::atomic<bool> fired_{false};
  std::function<void()> action_;
};

// The writer thread's body: writes each queued line whole to `fd`, lowering its counter, until
// a close message, the queue closing or a failed write; then marks the bridge closed, gives the
// end notice unless the share is stopping, and shuts the socket down, which ends the reader.
void run_bridge_writer(Receiver<WriterMessage> queue, win::NativeSocket fd, LinkBridge bridge,
                       std::shared_ptr<EndNotice> ended);

// The share's tier and target are the encoder library's.
using mirror::CaptureTarget;
using mirror::QualityTier;
using mirror::capture_target_word;

// Commands to the capture thread; senders never wait, the thread polls between pictures.
namespace capture_command {
struct Idr { bool operator==(const Idr&) const = default; };
struct Quality { QualityTier tier; bool operator==(const Quality&) const = default; };
struct Target { CaptureTarget target; bool operator==(const Target&) const = default; };
struct Stop { bool operator==(const Stop&) const = default; };
}  // namespace capture_command
using CaptureCommand = std::variant<capture_command::Idr, capture_command::Quality, capture_command::Target,
                                    capture_command::Stop>;

// Where the last sent picture came from, in virtual-screen coordinates; the window id when it
// was a window. The capture thread writes it, the viewer input thread maps pointers into it.
struct CaptureArea {
  std::optional<std::string> window;
  double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
  bool operator==(const CaptureArea&) const = default;
};
struct CaptureAreaCell {
  std::mutex lock;
  std::optional<CaptureArea> area;  // nothing until the first picture is sent
};

// Queues a frame line unless the bridge is closed or the host has `frames->limit` of them
// unwritten (then it closes the bridge, says so on `err`); false means the capture must end.
bool send_frame_line(const LinkBridge& bridge, std::string line, const std::function<void(std::string_view)>& err);

// The main program closing its bridge: no end notice follows, and every later line is dropped.
void close_bridge(const LinkBridge& bridge);

enum class AckOutcome : std::uint8_t { Pressed = 0, Refused = 1, Unmappable = 2, Stale = 3 };

// {"role":{"canControl":B}} with "viewer" after it when one is given.
std::string encode_role_answer(std::optional<std::uint64_t> viewer, bool can_control);
// The acknowledgement of one viewer input, or nothing for an action that is not acknowledged.
std::vector<std::string> encode_input_ack(std::optional<std::uint64_t> viewer, const protocol::ScreenInput& input,
                                          AckOutcome outcome, std::uint64_t injected_micros,
                                          std::uint64_t received_micros,
                                          const std::function<std::optional<std::pair<double, double>>()>& cursor);

}  // namespace mw::app
