// Recording the phone's stream: its H.264 units into an MP4 file with one video track (no
// re-encoding) and its audio into a 16-bit PCM WAV file. Files are created only when there is
// something to put into them, and never over an existing file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mw::record {

class Recorder {
 public:
  struct State;
  explicit Recorder(std::unique_ptr<State> state);
  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  ~Recorder();  // closes both files without finishing them

  // Where the files go (or went). The names may gain a "-2", "-3"... suffix when a file of
  // that name already exists, so a recording never overwrites another one.
  const std::filesystem::path& mp4_path() const;
  const std::filesystem::path& wav_path() const;
  std::uint32_t frame_ms() const;
  std::uint16_t width() const;
  std::uint16_t height() const;

  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct FinishResult {
  bool video = false;  // the MP4 file was completed
  bool audio = false;  // the WAV file was completed
};

// A recorder for `folder`/`stem`.mp4 and .wav; creates the folder (with its parents) and no
// file. The stem gets a numeric suffix when either file name is already taken.
std::expected<Recorder, std::error_code> start_recording(const std::filesystem::path& folder,
                                                         std::string_view stem, std::uint32_t width,
                                                         std::uint32_t height, std::uint32_t fps);

void set_recording_sps(Recorder& recorder, std::span<const std::uint8_t> sps);
void set_recording_pps(Recorder& recorder, std::span<const std::uint8_t> pps);
// One NAL unit (no start code) as one sample.
void record_video(Recorder& recorder, std::span<const std::uint8_t> nal);
// Interleaved signed 16-bit samples; a later format change is dropped (one file, one format).
void record_audio(Recorder& recorder, std::span<const std::int16_t> samples,
                  std::uint32_t sample_rate, std::uint16_t channels);
FinishResult finish_recording(Recorder recorder);

// The nominal duration of one frame at `fps`, for the first video sample: 1000 / fps rounded
// half up, at least 1 (fps 0 counts as 1).
std::uint32_t frame_duration_ms(std::uint32_t fps);

}  // namespace mw::record
