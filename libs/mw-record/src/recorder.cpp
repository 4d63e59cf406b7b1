#include "mw/record/recorder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "mp4_writer.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/files.hpp"

namespace mw::record {

namespace {

constexpr std::size_t kWriteBuffer = 8192;
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr int kMaxSuffix = 1000;

// Creates `path` only when no file of that name exists (never truncates another recording),
// written through an 8 KiB buffer.
std::FILE* create_exclusive(const std::filesystem::path& path) {
  auto fd = mw::create_exclusive(path, 0666);
  if (!fd) return nullptr;
  std::FILE* f = ::fdopen(fd->get(), "wb");
  if (!f) return nullptr;
  (void)fd->release();  // the stream owns it now
  std::setvbuf(f, nullptr, _IOFBF, kWriteBuffer);
  return f;
}

std::filesystem::path with_suffix(const std::filesystem::path& folder, std::string_view stem, int n,
                                  std::string_view extension) {
  return folder / (n <= 1 ? fmt::format("{}{}", stem, extension) : fmt::format("{}-{}{}", stem, n, extension));
}

// Creates the file for `path`, moving on to the next free suffix when the name is taken
// (another recording of the same second); `path` then names the file actually created.
std::FILE* create_recording_file(std::filesystem::path& path, const std::filesystem::path& folder,
                                 std::string_view stem, int& suffix, std::string_view extension) {
  for (int n = suffix; n <= kMaxSuffix; ++n) {
    const auto candidate = with_suffix(folder, stem, n, extension);
    if (std::FILE* f = create_exclusive(candidate)) {
      path = candidate;
      suffix = n;
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

void put_le(std::uint8_t* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::array<std::uint8_t, 44> wav_header(std::uint16_t channels, std::uint32_t rate, std::uint32_t data_bytes) {
  std::array<std::uint8_t, 44> h{};
  auto* p = h.data();
  std::memcpy(p, "RIFF", 4);
  put_le(p + 4, data_bytes > kMaxU32 - 36 ? kMaxU32 : data_bytes + 36, 4);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put_le(p + 16, 16, 4);
  put_le(p + 20, 1, 2);
  put_le(p + 22, channels, 2);
  put_le(p + 24, rate, 4);
  put_le(p + 28, static_cast<std::uint32_t>(std::uint64_t{rate} * channels * 2), 4);
  put_le(p + 32, static_cast<std::uint32_t>(channels * 2), 2);
  put_le(p + 34, 16, 2);
  std::memcpy(p + 36, "data", 4);
  put_le(p + 40, data_bytes, 4);
  return h;
}

struct WavFile {
  std::FILE* file = nullptr;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t data_bytes = 0;
};

}  // namespace

struct Recorder::State {
  std::filesystem::path folder;
  std::string stem;
  int suffix = 1;
  std::filesystem::path mp4_path;
  std::filesystem::path wav_path;
  std::optional<std::vector<std::uint8_t>> sps;
  std::optional<std::vector<std::uint8_t>> pps;
  std::unique_ptr<Mp4Writer> mp4;
  std::optional<WavFile> wav;
  std::optional<Clock::time_point> last_video_at;
  std::uint32_t frame_ms = 1000;
  std::uint32_t track_id = 1;
  std::uint16_t width = 1;
  std::uint16_t height = 1;
  std::vector<std::uint8_t> sample;  // length field + unit, reused

  ~State() {
    if (wav && wav->file) std::fclose(wav->file);
  }
};

Recorder::Recorder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&&) noexcept = default;
Recorder::~Recorder() = default;
const std::filesystem::path& Recorder::mp4_path() const { return state_->mp4_path; }
const std::filesystem::path& Recorder::wav_path() const { return state_->wav_path; }
std::uint32_t Recorder::frame_ms() const { return state_->frame_ms; }
std::uint16_t Recorder::width() const { return state_->width; }
std::uint16_t Recorder::height() const { return state_->height; }

std::uint32_t frame_duration_ms(std::uint32_t fps) {
  const std::uint32_t f = std::max<std::uint32_t>(fps, 1);
  return std::max<std::uint32_t>((1000 + f / 2) / f, 1);
}

std::expected<Recorder, std::error_code> start_recording(const std::filesystem::path& folder,
                                                         std::string_view stem, std::uint32_t width,
                                                         std::uint32_t height, std::uint32_t fps) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  auto s = std::make_unique<Recorder::State>();
  s->folder = folder;
  s->stem = std::string(stem);
  s->frame_ms = frame_duration_ms(fps);
  // Start at the first suffix whose names are both free, so the announced path is normally
  // the one that gets written.
  for (; s->suffix < kMaxSuffix; ++s->suffix) {
    if (!std::filesystem::exists(with_suffix(folder, stem, s->suffix, ".mp4"), ec) &&
        !std::filesystem::exists(with_suffix(folder, stem, s->suffix, ".wav"), ec))
      break;
  }
  s->mp4_path = with_suffix(folder, stem, s->suffix, ".mp4");
  s->wav_path = with_suffix(folder, stem, s->suffix, ".wav");
  auto clamp16 = [](std::uint32_t v) {
    return static_cast<std::uint16_t>(v == 0 ? 1 : std::min<std::uint32_t>(v, 65535));
  };
  s->width = clamp16(width);
  s->height = clamp16(height);
  return Recorder(std::move(s));
}

void set_recording_sps(Recorder& r, std::span<const std::uint8_t> sps) {
  r.state().sps.emplace(sps.begin(), sps.end());
}

void set_recording_pps(Recorder& r, std::span<const std::uint8_t> pps) {
  r.state().pps.emplace(pps.begin(), pps.end());
}

void record_video(Recorder& r, std::span<const std::uint8_t> nal) {
  auto& s = r.state();
  if (nal.empty()) return;
  if (!s.mp4) {
    if (!s.sps || s.sps->size() < 4 || !s.pps || s.pps->empty()) return;
    int suffix = s.suffix;
    std::filesystem::path path = s.mp4_path;
    std::FILE* f = create_recording_file(path, s.folder, s.stem, suffix, ".mp4");
    if (!f) return;
    Mp4Writer* w = Mp4Writer::start(f, Mp4Track{s.width, s.height, *s.sps, *s.pps});
    if (!w) {
      // Nothing usable was written (the writer closed the file): the next unit starts again.
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return;
    }
    s.mp4.reset(w);
    s.mp4_path = path;
    s.suffix = suffix;  // the WAV file follows the name the MP4 file got
  }
  const auto size = static_cast<std::uint32_t>(nal.size());
  s.sample.assign({static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                   static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
  s.sample.insert(s.sample.end(), nal.begin(), nal.end());
  const auto now = Clock::now();
  std::uint32_t duration = s.frame_ms;
  if (s.last_video_at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *s.last_video_at).count();
    duration = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, 1000));
  }
  s.last_video_at = now;
  (void)s.mp4->write_sample(s.sample, duration, (nal[0] & 0x1F) == 5);
}

void record_audio(Recorder& r, std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                  std::uint16_t channels) {
  auto& s = r.state();
  if (samples.empty() || sample_rate == 0 || channels == 0) return;
  if (!s.wav) {
    int suffix = s.suffix;
    std::filesystem::path path = s.wav_path;
    std::FILE* f = create_recording_file(path, s.folder, s.stem, suffix, ".wav");
    if (!f) return;
    const auto header = wav_header(channels, sample_rate, 0);
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) {
      std::fclose(f);
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return;
    }
    s.wav = WavFile{f, sample_rate, channels, 0};
    s.wav_path = path;
    s.suffix = suffix;
  }
  WavFile& w = *s.wav;
  if (w.sample_rate != sample_rate || w.channels != channels) return;
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(v);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), w.file) != bytes.size()) {
    std::clearerr(w.file);
    return;
  }
  const std::uint64_t total = std::uint64_t{w.data_bytes} + bytes.size();
  w.data_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kMaxU32));
}

FinishResult finish_recording(Recorder recorder) {
  auto& s = recorder.state();
  FinishResult result;
  if (s.mp4) {
    result.video = s.mp4->finish();
    s.mp4.reset();
  }
  if (s.wav) {
    WavFile w = *s.wav;
    s.wav.reset();
    const auto header = wav_header(w.channels, w.sample_rate, w.data_bytes);
    bool ok = std::fflush(w.file) == 0 && std::fseek(w.file, 0, SEEK_SET) == 0 &&
              std::fwrite(header.data(), 1, header.size(), w.file) == header.size() &&
              std::fflush(w.file) == 0;
    ok = (std::fclose(w.file) == 0) && ok;
    result.audio = ok;
  }
  return result;
}

}  // namespace mw::record
