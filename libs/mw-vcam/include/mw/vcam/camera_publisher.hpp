// Camera publishing: keeps the virtual camera alive and writes every decoded picture into the
// camera ring, which is created with the size of the first picture.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mw/vcam/frame_ring.hpp"
#include "mw/vcam/h264_decoder.hpp"

namespace mw::vcam {

// Why registering the camera class failed.
struct CameraError {
  enum class Kind { NeedsAdmin, DllMissing, RegisteredElsewhere, Other };
  Kind kind = Kind::Other;
  std::string text;  // NeedsAdmin: the action; DllMissing: the expected path; Other: the text
};

inline constexpr std::string_view kRegisterAction = "registering the camera";

// The user text of a registration failure (English only).
std::string camera_error_advice(const CameraError& error);

enum class StartOutcome { Running, StartFailed };

// The operating system's virtual camera object, as far as the publisher uses it.
class VirtualCamera {
 public:
  virtual ~VirtualCamera() = default;
  virtual void stop() = 0;
  virtual void shutdown() = 0;
};

struct CreatedCamera {
  std::shared_ptr<VirtualCamera> camera;
  StartOutcome outcome = StartOutcome::Running;
};

// The registration, creation and decoder steps, provided by the platform side.
struct CameraPlatform {
  std::function<std::expected<void, CameraError>()> register_camera_source;
  std::function<std::expected<CreatedCamera, std::string>(std::string_view friendly_name)>
      create_virtual_camera;
  // Makes the decoder of the phone's pictures; replaceable, so a test can make it fail.
  std::function<std::expected<H264Decoder, std::string>()> new_h264_decoder = [] { return vcam::new_h264_decoder(); };
};

// Where the publisher's lines go, and in which language.
struct ConsoleOutput {
  std::ostream* out;
  std::ostream* err;
  bool chinese = false;
};
ConsoleOutput default_console(bool chinese);

inline constexpr std::string_view kCameraFriendlyName = "Myrtlewave";

class CameraPublisher {
 public:
  CameraPublisher(std::shared_ptr<VirtualCamera> camera, StartOutcome outcome, ConsoleOutput console);
  CameraPublisher(CameraPublisher&&) noexcept = default;
  CameraPublisher& operator=(CameraPublisher&&) noexcept;
  CameraPublisher(const CameraPublisher&) = delete;
  CameraPublisher& operator=(const CameraPublisher&) = delete;
  // Stops and shuts the camera down (failures ignored), releases it, then closes the ring.
  ~CameraPublisher();

  std::optional<FrameRingWriter> ring;
  std::shared_ptr<VirtualCamera> camera;
  StartOutcome start_outcome;
  std::uint64_t published = 0;
  ConsoleOutput console;

 private:
  void release();
};

// Registers the class, creates and starts the camera "Myrtlewave", prints one "  vcam: " line
// and returns the publisher, or nothing after printing why.
std::optional<CameraPublisher> report_camera_status(const CameraPlatform& platform,
                                                    ConsoleOutput console);

// Writes `picture` into the camera ring, creating the ring first when there is none. A
// picture of another size than the ring is skipped; `published` counts what was written.
void publish_camera_frame(CameraPublisher& publisher, const DecodedFrame& picture, std::uint32_t fps);

}  // namespace mw::vcam
