#include "mw/vcam/camera_publisher.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cstdint>
#include <iostream>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <utility>

namespace mw::vcam {

namespace {

struct Texts {
  std::string_view not_registered, registration_failed, live, start_failed, ring_failed;
};

constexpr Texts kEnglish{
    "not registered \xE2\x80\x94 pick \"Install virtual camera\" in the tray menu and allow the "
    "administrator prompt.",
    "COM registration failed",
    "is live \xE2\x80\x94 choose it in the Camera app / Zoom / OBS",
    "camera created but Start() failed \xE2\x80\x94 the source DLL could not be activated",
    "could not create the frame ring",
};
constexpr Texts kChinese{
    "未注册 — 在托盘菜单里点「安装虚拟摄像头」并允许管理员提示即可。",
    "COM 注册失败",
    "已就绪 — 在相机应用 / Zoom / OBS 里选它",
    "虚拟摄像头已创建但 Start() 失败 — 源 DLL 无法被激活",
    "无法创建帧共享环",
};

const Texts& texts(const ConsoleOutput& c) { return c.chinese ? kChinese : kEnglish; }

// Copies pixels into the ring with the alpha byte set. The ring is read by another process long
// after this write, so on x86 the bulk goes out with streaming stores: they skip reading the
// destination into the cache first, which is most of the cost of a plain copy of a picture,
// and leave the cache to the decoder. Whole 64-byte lines per store where the processor can.
#if defined(__x86_64__)
__attribute__((target("avx512f"))) void copy_opaque_avx512(const std::uint32_t* __restrict src,
                                                           std::uint32_t* __restrict dst, std::size_t count) {
  std::size_t i = 0;
  while (i < count && (reinterpret_cast<std::uintptr_t>(dst + i) & 63) != 0) {
    dst[i] = src[i] | 0xFF000000u;
    ++i;
  }
  const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 16 <= count; i += 16)
    _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + i), _mm512_or_si512(_mm512_loadu_si512(src + i), alpha));
  for (; i < count; ++i) dst[i] = src[i] | 0xFF000000u;
  // Streaming stores are weakly ordered: they must be done before the ring's header says so.
  _mm_sfence();
}
#endif

void copy_opaque(const std::uint32_t* __restrict src, std::uint32_t* __restrict dst, std::size_t count) {
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx512f");
  if (wide) return copy_opaque_avx512(src, dst, count);
#endif
  std::size_t i = 0;
#if defined(__SSE2__)
  while (i < count && (reinterpret_cast<std::uintptr_t>(dst + i) & 15) != 0) {
    dst[i] = src[i] | 0xFF000000u;
    ++i;
  }
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= count; i += 4)
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), alpha));
#endif
  for (; i < count; ++i) dst[i] = src[i] | 0xFF000000u;
#if defined(__SSE2__)
  _mm_sfence();  // as above
#endif
}

void line(std::ostream* stream, std::string_view text) {
  if (stream) *stream << text << '\n' << std::flush;
}

}  // namespace

std::string camera_error_advice(const CameraError& error) {
  switch (error.kind) {
    case CameraError::Kind::NeedsAdmin:
      return error.text + " needs administrator rights \xE2\x80\x94 approve the Windows prompt and it is done";
    case CameraError::Kind::DllMissing:
      return "the camera source DLL is missing at " + error.text +
             " \xE2\x80\x94 this is a packaging problem, not something you can fix";
    case CameraError::Kind::RegisteredElsewhere:
      return "the camera is registered to a different file \xE2\x80\x94 reinstalling it needs administrator rights";
    case CameraError::Kind::Other:
      return error.text;
  }
  return error.text;
}

ConsoleOutput default_console(bool chinese) { return {&std::cout, &std::cerr, chinese}; }

CameraPublisher::CameraPublisher(std::shared_ptr<VirtualCamera> cam, StartOutcome outcome,
                                 ConsoleOutput out)
    : camera(std::move(cam)), start_outcome(outcome), console(out) {}

CameraPublisher& CameraPublisher::operator=(CameraPublisher&& other) noexcept {
  if (this != &other) {
    release();
    ring = std::move(other.ring);
    other.ring.reset();
    camera = std::move(other.camera);
    start_outcome = other.start_outcome;
    published = other.published;
    console = other.console;
  }
  return *this;
}

CameraPublisher::~CameraPublisher() { release(); }

void CameraPublisher::release() {
  if (camera) {
    try {
      camera->stop();
    } catch (...) {
    }
    try {
      camera->shutdown();
    } catch (...) {
    }
    camera.reset();
  }
  ring.reset();  // the file keeps its last picture
}

std::optional<CameraPublisher> report_camera_status(const CameraPlatform& platform,
                                                    ConsoleOutput console) {
  const Texts& t = texts(console);
  if (auto registered = platform.register_camera_source(); !registered) {
    const CameraError& e = registered.error();
    const std::string advice = camera_error_advice(e);
    if (e.kind == CameraError::Kind::NeedsAdmin || e.kind == CameraError::Kind::RegisteredElsewhere) {
      line(console.err, fmt::format("  vcam: {} {}", t.not_registered, advice));
    } else {
      line(console.err, fmt::format("  vcam: {} \xE2\x80\x94 {}", t.registration_failed, advice));
    }
    return std::nullopt;
  }
  auto created = platform.create_virtual_camera(kCameraFriendlyName);
  if (!created) {
    line(console.err, fmt::format("  vcam: {}", created.error()));
    return std::nullopt;
  }
  if (created->outcome == StartOutcome::Running) {
    line(console.out, fmt::format("  vcam: \"{}\" {}", kCameraFriendlyName, t.live));
  } else {
    line(console.out, fmt::format("  vcam: {}", t.start_failed));
  }
  return CameraPublisher(std::move(created->camera), created->outcome, console);
}

void publish_camera_frame(CameraPublisher& p, const DecodedFrame& picture, std::uint32_t fps) {
  if (picture.width == 0 || picture.height == 0) return;
  if (!p.ring) {
    auto ring = create_frame_ring(picture.width, picture.height, fps == 0 ? 1 : fps);
    if (!ring) {
      line(p.console.err, fmt::format("  vcam: {} \xE2\x80\x94 {}", texts(p.console).ring_failed, ring.error()));
      return;
    }
    p.ring.emplace(std::move(*ring));
  }
  FrameRingWriter& ring = *p.ring;
  if (picture.width != ring.width() || picture.height != ring.height()) return;
  if (picture.pixels.size() != std::size_t{picture.width} * picture.height) return;

  // 0x00RRGGBB stored little-endian is the bytes B, G, R, 0: BGRA with opaque alpha is the
  // pixel with its top byte set, written straight into the back buffer.
  const std::uint32_t* src = picture.pixels.data();
  const std::size_t count = picture.pixels.size();
  ring.publish_with([src, count](std::uint8_t* back) {
    copy_opaque(src, reinterpret_cast<std::uint32_t*>(back), count);
  });
  ++p.published;
}

}  // namespace mw::vcam
