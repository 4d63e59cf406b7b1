#include "mw/win/core_audio.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "com_classes.hpp"
#include "com_object.hpp"
#include "machine.hpp"
#include "mw/win/environment.hpp"
#include "private_files.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace {

using detail::gate;
using detail::give;

// ---- the fixture ----------------------------------------------------------------------------

struct Endpoint {
  std::string id;
  std::string name;
  bool is_default = false;
  WAVEFORMATEXTENSIBLE format{};
  float fixture_volume = 1.0f;
  enum class Source { Tone, Silent, Idle } source = Source::Idle;
  double tone_hz = 440.0;
  double amplitude = 0.5;
  bool loopback_when_muted = true;
  std::int64_t clock_ppm = 0;  // how far the device's clock runs from the machine's
  // A render client's first padding query at or after `stall_at` of device time holds its
  // caller for `stall_for` of device time: a feeding thread the machine did not run that long.
  std::optional<std::chrono::nanoseconds> stall_at;
  std::chrono::nanoseconds stall_for{};
  std::vector<WAVEFORMATEXTENSIBLE> supported;  // besides the mix format, for render clients
};

std::size_t format_size(const WAVEFORMATEXTENSIBLE& f) {
  return f.Format.wFormatTag == wave_format_extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
}

std::filesystem::path fixture_path() { return stand_in_root() / "audio.json"; }
std::filesystem::path volume_path() { return stand_in_root() / "audio-volume.json"; }

nlohmann::json read_json(const std::filesystem::path& path) {
  auto text = detail::read_whole_file(path);
  if (!text) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception&) {
    return nlohmann::json::object();
  }
}

WAVEFORMATEXTENSIBLE parse_format(const nlohmann::json& m) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = m.value("tag", wave_format_ieee_float);
  f.Format.nChannels = m.value("channels", std::uint16_t{2});
  f.Format.nSamplesPerSec = m.value("rate", 48000u);
  f.Format.wBitsPerSample = m.value("bits", std::uint16_t{32});
  f.Format.nBlockAlign = static_cast<std::uint16_t>(f.Format.nChannels * (f.Format.wBitsPerSample / 8));
  f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
  const std::uint16_t extension = f.Format.wFormatTag == wave_format_extensible ? 22 : 0;
  f.Format.cbSize = m.value("cbSize", extension);
  f.wValidBitsPerSample = f.Format.wBitsPerSample;
  const std::string sub = m.value("subFormat", std::string("float"));
  if (sub == "pcm") f.SubFormat = ksdataformat_subtype_pcm;
  else if (sub == "float") f.SubFormat = ksdataformat_subtype_ieee_float;
  else f.SubFormat = parse_guid(sub).value_or(guid_null);
  return f;
}

std::vector<Endpoint> load_endpoints() {
  std::vector<Endpoint> out;
  const auto doc = read_json(fixture_path());
  try {
    for (const auto& e : doc.value("renderEndpoints", nlohmann::json::array())) {
      Endpoint ep;
      ep.id = e.value("id", std::string());
      ep.name = e.value("name", ep.id);
      ep.is_default = e.value("default", false);
      ep.format = parse_format(e.value("mixFormat", nlohmann::json::object()));
      ep.fixture_volume = e.value("volume", 1.0f);
      ep.loopback_when_muted = e.value("loopbackWhenMuted", true);
      // Within ±1 %: a device that far off is broken, and the sum below stays in range.
      ep.clock_ppm = std::clamp<std::int64_t>(e.value("clockPpm", std::int64_t{0}), -10000, 10000);
      for (const auto& f : e.value("supportedFormats", nlohmann::json::array())) ep.supported.push_back(parse_format(f));
      if (const auto stall = e.value("stall", nlohmann::json::object()); stall.contains("forMs")) {
        ep.stall_at = std::chrono::milliseconds(stall.value("atMs", std::int64_t{0}));
        ep.stall_for = std::chrono::milliseconds(stall["forMs"].get<std::int64_t>());
      }
      const auto src = e.value("source", nlohmann::json::object());
      if (src.contains("tone")) {
        ep.source = Endpoint::Source::Tone;
        ep.tone_hz = src["tone"].get<double>();
        ep.amplitude = src.value("amplitude", 0.5);
      } else if (src.value("silent", false)) {
        ep.source = Endpoint::Source::Silent;
      }
      out.push_back(std::move(ep));
    }
  } catch (const nlohmann::json::exception&) {
    out.clear();
  }
  return out;
}

std::optional<Endpoint> find_endpoint(const std::string& id) {
  for (auto& e : load_endpoints()) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

// A level a program set persists across processes; otherwise the fixture's.
float endpoint_volume(const Endpoint& e) {
  const auto levels = read_json(volume_path());
  if (levels.contains(e.id) && levels[e.id].is_number()) return levels[e.id].get<float>();
  return e.fixture_volume;
}

std::mutex& volume_file_mutex() {
  static std::mutex m;
  return m;
}

void store_volume(const std::string& id, float level) {
  std::lock_guard lock(volume_file_mutex());
  auto levels = read_json(volume_path());
  levels[id] = level;
  (void)detail::write_private_file_atomic(volume_path(), levels.dump());
  std::ofstream log(stand_in_root() / "audio-log.jsonl", std::ios::app);
  log << nlohmann::json{{"call", "SetMasterVolumeLevelScalar"}, {"endpoint", id}, {"level", level}}.dump() << "\n";
}

std::chrono::nanoseconds device_clock() {
  auto manual = detail::current_machine()->audio_clock.with([](AudioClockState& s) { return s.manual; });
  if (manual) return *manual;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// Same stream: float or integer samples (from the tag, or the sub-format of an extensible
// format that holds one), channels, rate and bits; a plain and an extensible spelling of one
// stream are the same, as the shared engine takes either.
bool is_float_format(const WAVEFORMATEX& f) {
  if (f.wFormatTag == wave_format_ieee_float) return true;
  if (f.wFormatTag != wave_format_extensible || f.cbSize < 22) return false;
  return sub_format_of(reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f)) == ksdataformat_subtype_ieee_float;
}

bool same_format(const WAVEFORMATEXTENSIBLE& a, const WAVEFORMATEX& b) {
  const WAVEFORMATEX& f = a.Format;
  return f.nChannels == b.nChannels && f.nSamplesPerSec == b.nSamplesPerSec && f.wBitsPerSample == b.wBitsPerSample &&
         is_float_format(f) == is_float_format(b);
}

bool render_format_allowed(const Endpoint& e, const WAVEFORMATEX& f) {
  if (same_format(e.format, f)) return true;
  return std::ranges::any_of(e.supported, [&](const WAVEFORMATEXTENSIBLE& s) { return same_format(s, f); });
}

WAVEFORMATEXTENSIBLE copy_format(const WAVEFORMATEX& f) {
  WAVEFORMATEXTENSIBLE out{};
  const bool extended = f.wFormatTag == wave_format_extensible && f.cbSize >= 22;
  std::memcpy(static_cast<void*>(&out), &f, extended ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
  if (!extended) out.Format.cbSize = 0;
  return out;
}

std::string file_stem(const std::string& endpoint_id) {
  std::string stem = endpoint_id;
  for (char& c : stem) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return stem;
}

// What one render endpoint played: a WAV of the client's format whose sizes are rewritten
// after every append (so a reader always finds a whole file), and its frame/time log.
class PlayedRecord {
 public:
  PlayedRecord(const std::string& endpoint_id, const WAVEFORMATEXTENSIBLE& format) : format_(format) {
    const auto dir = stand_in_root() / "audio-render";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string stem = file_stem(endpoint_id);
    wav_ = std::fopen((dir / (stem + ".wav")).c_str(), "w+b");
    log_ = std::fopen((dir / (stem + ".jsonl")).c_str(), "w");
    write_header();
  }
  PlayedRecord(const PlayedRecord&) = delete;
  PlayedRecord& operator=(const PlayedRecord&) = delete;
  ~PlayedRecord() {
    if (wav_) std::fclose(wav_);
    if (log_) std::fclose(log_);
  }

  std::uint64_t frames() const { return frames_; }
  std::size_t block() const { return format_.Format.nBlockAlign; }

  void append(const BYTE* data, std::uint32_t frames, bool silent) {
    if (!wav_) return;
    const std::size_t bytes = std::size_t{frames} * block();
    std::fseek(wav_, 0, SEEK_END);
    if (silent || !data) {
      const std::vector<BYTE> zeros(bytes, 0);
      std::fwrite(zeros.data(), 1, bytes, wav_);
    } else {
      std::fwrite(data, 1, bytes, wav_);
    }
    frames_ += frames;
    data_bytes_ += bytes;
    patch_sizes();
  }
  void log(const nlohmann::json& line) {
    if (!log_) return;
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), log_);
    std::fflush(log_);
  }

 private:
  void put(std::uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) std::fputc(static_cast<int>((v >> (8 * b)) & 0xFF), wav_);
  }
  void write_header() {
    if (!wav_) return;
    const bool extensible = format_.Format.wFormatTag == wave_format_extensible;
    fmt_bytes_ = extensible ? 40 : 16;
    std::fwrite("RIFF", 1, 4, wav_);
    put(0, 4);
    std::fwrite("WAVEfmt ", 1, 8, wav_);
    put(fmt_bytes_, 4);
    std::fwrite(&format_, 1, extensible ? 40 : 16, wav_);
    if (extensible) {
      // The chunk carries its own cbSize of 22 whatever the client passed.
      std::fseek(wav_, 20 + 16, SEEK_SET);
      put(22, 2);
      std::fseek(wav_, 0, SEEK_END);
    }
    std::fwrite("data", 1, 4, wav_);
    put(0, 4);
    patch_sizes();
  }
  void patch_sizes() {
    std::fseek(wav_, 4, SEEK_SET);
    put(static_cast<std::uint32_t>(4 + 8 + fmt_bytes_ + 8 + data_bytes_), 4);
    std::fseek(wav_, 20 + fmt_bytes_ + 4, SEEK_SET);
    put(static_cast<std::uint32_t>(data_bytes_), 4);
    std::fflush(wav_);
  }

  WAVEFORMATEXTENSIBLE format_;
  std::FILE* wav_ = nullptr;
  std::FILE* log_ = nullptr;
  std::uint32_t fmt_bytes_ = 16;
  std::uint64_t frames_ = 0;
  std::uint64_t data_bytes_ = 0;
};

// ---- samples --------------------------------------------------------------------------------

void write_sample(BYTE* out, const WAVEFORMATEXTENSIBLE& f, double x) {
  const bool is_float = f.Format.wFormatTag == wave_format_ieee_float ||
                        (f.Format.wFormatTag == wave_format_extensible && sub_format_of(f) == ksdataformat_subtype_ieee_float);
  const int bytes = f.Format.wBitsPerSample / 8;
  if (is_float && bytes == 4) {
    const float v = static_cast<float>(x);
    std::memcpy(out, &v, 4);
    return;
  }
  const double scale = std::ldexp(1.0, f.Format.wBitsPerSample - 1) - 1.0;
  const auto v = static_cast<std::int64_t>(std::llround(x * scale));
  for (int b = 0; b < bytes; ++b) out[b] = static_cast<BYTE>(static_cast<std::uint64_t>(v) >> (8 * b));
}

// ---- objects --------------------------------------------------------------------------------

struct ClientState {
  std::mutex mutex;
  Endpoint endpoint;
  bool initialized = false;
  bool started = false;
  std::chrono::nanoseconds start{};
  std::uint64_t delivered = 0;  // frames handed out and released since the first start
  std::chrono::nanoseconds elapsed_before{};  // device time of earlier runs
  std::optional<UINT32> outstanding;  // frames of a GetBuffer not yet released
  std::vector<BYTE> packet;
  std::chrono::steady_clock::time_point last_check{};
  bool invalidated = false;

  // Render side: the initialized format, the buffer, and the played stream's course.
  bool loopback = false;
  WAVEFORMATEXTENSIBLE client_format{};
  UINT32 buffer_frames = 0;
  std::uint64_t written = 0;         // frames released to the device
  std::uint64_t underrun_frames = 0;  // device frames that found nothing written
  std::optional<UINT32> render_outstanding;
  std::vector<BYTE> render_buffer;
  std::unique_ptr<PlayedRecord> played;

  std::uint32_t packet_frames() const { return std::max<std::uint32_t>(endpoint.format.Format.nSamplesPerSec / 100, 1); }
  std::uint32_t rate() const {
    return loopback || !initialized ? endpoint.format.Format.nSamplesPerSec : client_format.Format.nSamplesPerSec;
  }
  bool stalled = false;  // the endpoint's stall has happened

  std::chrono::nanoseconds device_elapsed() const {
    return elapsed_before + (started ? device_clock() - start : std::chrono::nanoseconds{});
  }
  // True once, when the endpoint's stall is due.
  bool stall_due() {
    if (loopback || stalled || !started || !endpoint.stall_at || device_elapsed() < *endpoint.stall_at) return false;
    stalled = true;
    return true;
  }
  std::uint64_t frames_due() const {
    const auto elapsed = device_elapsed();
    const auto ns = static_cast<unsigned __int128>(elapsed.count());
    return static_cast<std::uint64_t>(ns * rate() * static_cast<std::uint64_t>(1000000 + endpoint.clock_ppm) /
                                      1000000000000000ull);
  }
  // Device time beyond what was written is played as silence: recorded once the writer began.
  void settle(std::uint64_t due) {
    if (due <= underrun_frames + written) return;
    const std::uint64_t gap = due - underrun_frames - written;
    underrun_frames += gap;
    if (written == 0 || !played) return;
    played->log({{"underrun", gap}, {"position", played->frames()}, {"deviceNs", device_clock().count()}});
    played->append(nullptr, static_cast<std::uint32_t>(gap), true);
  }
  // One reading of the clock for both steps: read again after the silence was recorded (which
  // writes files), the clock had moved on, the difference went below zero and wrapped, and a
  // writer that once fell behind was told the buffer was full from then on.
  UINT32 padding() {
    const std::uint64_t due = frames_due();
    settle(due);
    return static_cast<UINT32>(written + underrun_frames - due);
  }
  // The endpoint went away, or another one became the default: the client is invalidated.
  bool still_there() {
    const auto now = std::chrono::steady_clock::now();
    if (!invalidated && now - last_check > std::chrono::milliseconds(50)) {
      last_check = now;
      invalidated = !find_endpoint(endpoint.id).has_value();
    }
    return !invalidated;
  }
};

class CaptureClient final : public IAudioCaptureClient {
 public:
  explicit CaptureClient(std::shared_ptr<ClientState> s) : s_(std::move(s)) {}
  MW_COM_REFCOUNT
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == IUnknown::iid || riid == IAudioCaptureClient::iid) return give<IAudioCaptureClient>(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT GetNextPacketSize(UINT32* frames) override {
    if (auto f = gate("IAudioCaptureClient::GetNextPacketSize")) return *f;
    if (!frames) return e_pointer;
    std::lock_guard lock(s_->mutex);
    if (!s_->still_there()) return audclnt_e_device_invalidated;
    *frames = ready() ? s_->packet_frames() : 0;
    return s_ok;
  }
  HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device_position, UINT64* qpc) override {
    if (auto f = gate("IAudioCaptureClient::GetBuffer")) return *f;
    if (!data || !frames || !flags) return e_pointer;
    std::lock_guard lock(s_->mutex);
    if (!s_->still_there()) return audclnt_e_device_invalidated;
    if (s_->outstanding) return audclnt_e_out_of_order;
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (!ready()) return audclnt_s_buffer_empty;
    const Endpoint& e = s_->endpoint;
    const UINT32 n = s_->packet_frames();
    const std::size_t frame_bytes = e.format.Format.nChannels * (e.format.Format.wBitsPerSample / 8u);
    s_->packet.assign(n * frame_bytes, 0);
    const bool muted_silence = !e.loopback_when_muted && endpoint_volume(e) <= 0.0f;
    if (e.source == Endpoint::Source::Silent || muted_silence) {
      *flags = audclnt_bufferflags_silent;
    } else {
      const double rate = e.format.Format.nSamplesPerSec;
      for (UINT32 k = 0; k < n; ++k) {
        const double t = static_cast<double>(s_->delivered + k) / rate;
        const double x = e.amplitude * std::sin(2.0 * M_PI * e.tone_hz * t);
        for (int c = 0; c < e.format.Format.nChannels; ++c) {
          write_sample(s_->packet.data() + k * frame_bytes + c * (e.format.Format.wBitsPerSample / 8u), e.format, x);
        }
      }
    }
    *data = s_->packet.data();
    *frames = n;
    if (device_position) *device_position = s_->delivered;
    if (qpc) *qpc = 0;
    s_->outstanding = n;
    return s_ok;
  }
  HRESULT ReleaseBuffer(UINT32 frames) override {
    if (auto f = gate("IAudioCaptureClient::ReleaseBuffer")) return *f;
    std::lock_guard lock(s_->mutex);
    if (!s_->outstanding) return frames == 0 ? s_ok : audclnt_e_out_of_order;
    if (frames != 0 && frames != *s_->outstanding) return audclnt_e_invalid_size;
    s_->delivered += frames;
    s_->outstanding.reset();
    return s_ok;
  }

 private:
  bool ready() const {
    return s_->initialized && s_->endpoint.source != Endpoint::Source::Idle &&
           s_->frames_due() >= s_->delivered + s_->packet_frames();
  }
  std::shared_ptr<ClientState> s_;
};

class RenderClient final : public detail::ComObject<void, IAudioRenderClient> {
 public:
  explicit RenderClient(std::shared_ptr<ClientState> s) : s_(std::move(s)) {}
  HRESULT GetBuffer(UINT32 frames, BYTE** data) override {
    if (auto f = gate("IAudioRenderClient::GetBuffer")) return *f;
    if (!data) return e_pointer;
    *data = nullptr;
    std::lock_guard lock(s_->mutex);
    if (!s_->still_there()) return audclnt_e_device_invalidated;
    if (s_->render_outstanding) return audclnt_e_out_of_order;
    if (frames > s_->buffer_frames - s_->padding()) return audclnt_e_buffer_too_large;
    s_->render_buffer.assign(std::size_t{frames} * s_->client_format.Format.nBlockAlign, 0);
    s_->render_outstanding = frames;
    *data = s_->render_buffer.data();
    return s_ok;
  }
  HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override {
    if (auto f = gate("IAudioRenderClient::ReleaseBuffer")) return *f;
    std::lock_guard lock(s_->mutex);
    if (!s_->render_outstanding) return frames == 0 ? s_ok : audclnt_e_out_of_order;
    if (frames > *s_->render_outstanding) return audclnt_e_invalid_size;
    s_->render_outstanding.reset();
    if (frames == 0) return s_ok;
    const UINT32 ahead = s_->padding();
    const auto now = device_clock();
    const bool silent = (flags & audclnt_bufferflags_silent) != 0;
    if (s_->played) {
      const auto play_at = now.count() + static_cast<std::int64_t>(ahead) * 1000000000 / s_->rate();
      s_->played->log({{"frames", frames}, {"position", s_->played->frames()}, {"deviceNs", now.count()},
                       {"playNs", play_at}, {"silent", silent}});
      s_->played->append(s_->render_buffer.data(), frames, silent);
    }
    s_->written += frames;
    return s_ok;
  }

 private:
  std::shared_ptr<ClientState> s_;
};

class AudioClient final : public IAudioClient {
 public:
  explicit AudioClient(Endpoint e) : s_(std::make_shared<ClientState>()) { s_->endpoint = std::move(e); }
  MW_COM_REFCOUNT
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == IUnknown::iid || riid == IAudioClient::iid) return give<IAudioClient>(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT Initialize(AUDCLNT_SHAREMODE, DWORD stream_flags, REFERENCE_TIME buffer_duration, REFERENCE_TIME,
                     const WAVEFORMATEX* format, const GUID*) override {
    if (auto f = gate("IAudioClient::Initialize")) return *f;
    if (!format) return e_pointer;
    std::lock_guard lock(s_->mutex);
    if (s_->initialized) return audclnt_e_already_initialized;
    s_->loopback = (stream_flags & audclnt_streamflags_loopback) != 0;
    if (!s_->loopback) {
      if (!render_format_allowed(s_->endpoint, *format) || format->nBlockAlign == 0) {
        return audclnt_e_unsupported_format;
      }
      s_->client_format = copy_format(*format);
      // The shared engine's buffer holds at least 20 ms, whatever less was asked for.
      const REFERENCE_TIME duration = std::max<REFERENCE_TIME>(buffer_duration, 200000);
      s_->buffer_frames = static_cast<UINT32>(static_cast<std::uint64_t>(duration) * format->nSamplesPerSec / 10000000);
      s_->played = std::make_unique<PlayedRecord>(s_->endpoint.id, s_->client_format);
    }
    s_->initialized = true;
    return s_ok;
  }
  HRESULT IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override {
    if (auto f = gate("IAudioClient::IsFormatSupported")) return *f;
    if (!format) return e_pointer;
    if (closest) *closest = nullptr;
    if (render_format_allowed(s_->endpoint, *format)) return s_ok;
    if (closest) {
      const std::size_t size = format_size(s_->endpoint.format);
      void* copy = CoTaskMemAlloc(size);
      std::memcpy(copy, &s_->endpoint.format, size);
      *closest = static_cast<WAVEFORMATEX*>(copy);
    }
    return s_false;
  }
  HRESULT GetBufferSize(UINT32* frames) override {
    if (auto f = gate("IAudioClient::GetBufferSize")) return *f;
    if (!frames) return e_pointer;
    std::lock_guard lock(s_->mutex);
    if (!s_->initialized) return audclnt_e_not_initialized;
    *frames = s_->buffer_frames;
    return s_ok;
  }
  HRESULT GetCurrentPadding(UINT32* frames) override {
    if (auto f = gate("IAudioClient::GetCurrentPadding")) return *f;
    if (!frames) return e_pointer;
    std::unique_lock lock(s_->mutex);
    if (!s_->initialized) return audclnt_e_not_initialized;
    if (!s_->still_there()) return audclnt_e_device_invalidated;
    if (s_->stall_due()) {
      // The device plays on meanwhile: what it finds unwritten is an underrun.
      const auto until = device_clock() + s_->endpoint.stall_for;
      lock.unlock();
      while (device_clock() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
    *frames = s_->loopback ? 0 : s_->padding();
    return s_ok;
  }
  HRESULT GetMixFormat(WAVEFORMATEX** format) override {
    if (auto f = gate("IAudioClient::GetMixFormat")) return *f;
    if (!format) return e_pointer;
    const std::size_t size = format_size(s_->endpoint.format);
    void* copy = CoTaskMemAlloc(size);
    std::memcpy(copy, &s_->endpoint.format, size);
    *format = static_cast<WAVEFORMATEX*>(copy);
    return s_ok;
  }
  HRESULT GetService(refiid riid, void** service) override {
    if (auto f = gate("IAudioClient::GetService")) return *f;
    if (!service) return e_pointer;
    *service = nullptr;
    if (!s_->initialized) return audclnt_e_not_initialized;
    if (riid == IAudioCaptureClient::iid) {
      if (!s_->loopback) return audclnt_e_wrong_endpoint_type;
      *service = static_cast<IAudioCaptureClient*>(new CaptureClient(s_));
      return s_ok;
    }
    if (riid == IAudioRenderClient::iid) {
      if (s_->loopback) return audclnt_e_wrong_endpoint_type;
      *service = static_cast<IAudioRenderClient*>(new RenderClient(s_));
      return s_ok;
    }
    return e_nointerface;
  }
  HRESULT Start() override {
    if (auto f = gate("IAudioClient::Start")) return *f;
    std::lock_guard lock(s_->mutex);
    if (!s_->initialized) return audclnt_e_not_initialized;
    if (s_->started) return audclnt_e_not_stopped;
    // Frames due from here on count from what is already written, as on a device.
    if (!s_->loopback) s_->settle(s_->frames_due());
    s_->started = true;
    s_->start = device_clock();
    return s_ok;
  }
  HRESULT Stop() override {
    if (auto f = gate("IAudioClient::Stop")) return *f;
    std::lock_guard lock(s_->mutex);
    if (!s_->initialized) return audclnt_e_not_initialized;
    if (s_->started) s_->elapsed_before += device_clock() - s_->start;
    s_->started = false;
    return s_false;
  }

 private:
  std::shared_ptr<ClientState> s_;
};

class EndpointVolume final : public IAudioEndpointVolume {
 public:
  explicit EndpointVolume(std::string id) : id_(std::move(id)) {}
  MW_COM_REFCOUNT
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == IUnknown::iid || riid == IAudioEndpointVolume::iid) return give<IAudioEndpointVolume>(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    if (auto f = gate("IAudioEndpointVolume::GetMasterVolumeLevelScalar")) return *f;
    if (!level) return e_pointer;
    auto e = find_endpoint(id_);
    if (!e) return audclnt_e_device_invalidated;
    *level = endpoint_volume(*e);
    return s_ok;
  }
  HRESULT SetMasterVolumeLevelScalar(float level, const GUID*) override {
    if (auto f = gate("IAudioEndpointVolume::SetMasterVolumeLevelScalar")) return *f;
    if (!(level >= 0.0f && level <= 1.0f)) return e_invalidarg;
    if (!find_endpoint(id_)) return audclnt_e_device_invalidated;
    store_volume(id_, level);
    return s_ok;
  }

 private:
  std::string id_;
};

class PropertyStore final : public detail::ComObject<void, IPropertyStore> {
 public:
  explicit PropertyStore(std::string name) : name_(std::move(name)) {}
  HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override {
    if (auto f = gate("IPropertyStore::GetValue")) return *f;
    if (!value) return e_pointer;
    PropVariantInit(value);
    if (!(key == pkey_device_friendlyname)) return s_ok;
    const std::u16string text = detail::utf8_to_utf16_lossy(name_);
    auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    value->vt = VT_LPWSTR;
    value->pwszVal = copy;
    return s_ok;
  }

 private:
  std::string name_;
};

class Device final : public IMMDevice {
 public:
  explicit Device(Endpoint e) : e_(std::move(e)) {}
  MW_COM_REFCOUNT
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == IUnknown::iid || riid == IMMDevice::iid) return give<IMMDevice>(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT Activate(refiid riid, DWORD, PROPVARIANT*, void** out) override {
    if (auto f = gate("IMMDevice::Activate")) return *f;
    if (!out) return e_pointer;
    *out = nullptr;
    if (!find_endpoint(e_.id)) return audclnt_e_device_invalidated;
    if (riid == IAudioClient::iid) {
      *out = static_cast<IAudioClient*>(new AudioClient(e_));
      return s_ok;
    }
    if (riid == IAudioEndpointVolume::iid) {
      *out = static_cast<IAudioEndpointVolume*>(new EndpointVolume(e_.id));
      return s_ok;
    }
    return e_nointerface;
  }
  HRESULT GetId(LPWSTR* id) override {
    if (auto f = gate("IMMDevice::GetId")) return *f;
    if (!id) return e_pointer;
    const std::u16string text = detail::utf8_to_utf16_lossy(e_.id);
    auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *id = copy;
    return s_ok;
  }
  HRESULT OpenPropertyStore(DWORD, IPropertyStore** store) override {
    if (auto f = gate("IMMDevice::OpenPropertyStore")) return *f;
    if (!store) return e_pointer;
    *store = new PropertyStore(e_.name);
    return s_ok;
  }

 private:
  Endpoint e_;
};

class DeviceCollection final : public detail::ComObject<void, IMMDeviceCollection> {
 public:
  explicit DeviceCollection(std::vector<Endpoint> endpoints) : endpoints_(std::move(endpoints)) {}
  HRESULT GetCount(UINT* count) override {
    if (auto f = gate("IMMDeviceCollection::GetCount")) return *f;
    if (!count) return e_pointer;
    *count = static_cast<UINT>(endpoints_.size());
    return s_ok;
  }
  HRESULT Item(UINT index, IMMDevice** device) override {
    if (auto f = gate("IMMDeviceCollection::Item")) return *f;
    if (!device) return e_pointer;
    *device = nullptr;
    if (index >= endpoints_.size()) return e_invalidarg;
    *device = new Device(endpoints_[index]);
    return s_ok;
  }

 private:
  std::vector<Endpoint> endpoints_;
};

class DeviceEnumerator final : public IMMDeviceEnumerator {
 public:
  MW_COM_REFCOUNT
  HRESULT QueryInterface(refiid riid, void** ppv) override {
    if (!ppv) return e_pointer;
    if (riid == IUnknown::iid || riid == IMMDeviceEnumerator::iid) return give<IMMDeviceEnumerator>(this, ppv);
    *ppv = nullptr;
    return e_nointerface;
  }
  HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD, IMMDeviceCollection** devices) override {
    if (auto f = gate("IMMDeviceEnumerator::EnumAudioEndpoints")) return *f;
    if (!devices) return e_pointer;
    *devices = new DeviceCollection(flow == eCapture ? std::vector<Endpoint>{} : load_endpoints());
    return s_ok;
  }
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** device) override {
    if (auto f = gate("IMMDeviceEnumerator::GetDefaultAudioEndpoint")) return *f;
    if (!device) return e_pointer;
    *device = nullptr;
    if (flow != eRender) return e_notfound;
    for (auto& e : load_endpoints()) {
      if (e.is_default) {
        *device = new Device(std::move(e));
        return s_ok;
      }
    }
    return e_notfound;
  }
};

}  // namespace

// CoCreateInstance's part for the device enumerator; the apartment is checked there.
HRESULT detail::create_device_enumerator(refiid riid, void** object) {
  auto* e = new DeviceEnumerator;
  const HRESULT h = e->QueryInterface(riid, object);
  e->Release();
  return h;
}

}  // namespace mw::win
