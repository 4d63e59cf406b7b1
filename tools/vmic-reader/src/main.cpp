// vmic-reader [--ring FILE] [--wav FILE] [--seconds N] [--stall]
//
// Plays the virtual microphone driver: waits for the ring file, then every 10 ms takes the
// bytes between the read and the write position (at most a ring's worth), appends them to the
// WAV file and stores the new read position. With --stall it never reads, so the writer sees a
// reader that has stopped. At the end it prints one line to standard output:
//   "write={} read={} dropped={} bytes={} rate={} channels={}"
// Written from the ring's layout alone, so that a test of the writer does not share its faults.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mw/win/environment.hpp"

namespace {

struct Options {
  std::filesystem::path ring;
  std::optional<std::filesystem::path> wav;
  double seconds = 5.0;
  bool stall = false;
};

std::uint32_t u32_at(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

struct Header {
  bool consistent = false;
  std::uint32_t rate = 0, channels = 0, capacity = 0, dropped = 0;
  std::uint64_t write = 0, read = 0;
};

Header read_header(const std::uint8_t* v) {
  Header h;
  const std::uint32_t magic = u32_at(v), version = u32_at(v + 4), bits = u32_at(v + 16);
  h.rate = u32_at(v + 8);
  h.channels = u32_at(v + 12);
  h.capacity = u32_at(v + 20);
  h.write = __atomic_load_n(reinterpret_cast<const std::uint64_t*>(v + 24), __ATOMIC_ACQUIRE);
  h.read = __atomic_load_n(reinterpret_cast<const std::uint64_t*>(v + 32), __ATOMIC_RELAXED);
  h.dropped = u32_at(v + 40);
  h.consistent = magic == 0x4D574D41 && version == 1 && h.rate >= 8000 && h.rate <= 192000 &&
                 (h.channels == 1 || h.channels == 2) && bits == 16 && h.capacity >= 4096 &&
                 h.capacity <= 67108864 && h.capacity % (h.channels * 2) == 0;
  return h;
}

class WavFile {
 public:
  explicit WavFile(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "wb")) {
    std::uint8_t blank[44] = {};
    if (file_) std::fwrite(blank, 1, sizeof blank, file_);
  }
  ~WavFile() { finish(); }
  bool ok() const { return file_ != nullptr; }
  void append(const std::uint8_t* data, std::size_t n) {
    if (file_) std::fwrite(data, 1, n, file_);
    bytes_ += n;
  }
  void set_format(std::uint32_t rate, std::uint32_t channels) {
    rate_ = rate;
    channels_ = channels;
  }
  void finish() {
    if (!file_) return;
    auto le32 = [](std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); };
    auto le16 = [](std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); };
    std::uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    le32(h + 4, static_cast<std::uint32_t>(36 + bytes_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    le32(h + 16, 16);
    le16(h + 20, 1);
    le16(h + 22, static_cast<std::uint16_t>(channels_));
    le32(h + 24, rate_);
    le32(h + 28, rate_ * channels_ * 2);
    le16(h + 32, static_cast<std::uint16_t>(channels_ * 2));
    le16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    le32(h + 40, static_cast<std::uint32_t>(bytes_));
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file_);
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t bytes_ = 0;
  std::uint32_t rate_ = 48000, channels_ = 1;
};

// Empty when ProgramData names no folder: --ring must say where the ring is then.
std::filesystem::path default_ring() {
  auto folder = mw::win::product_folder("ProgramData");
  return folder ? *folder / "vmic-ring.bin" : std::filesystem::path();
}

int usage() {
  std::fputs("usage: vmic-reader [--ring FILE] [--wav FILE] [--seconds N] [--stall]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  opt.ring = default_ring();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--stall") {
      opt.stall = true;
    } else if (i + 1 < argc && a == "--ring") {
      opt.ring = argv[++i];
    } else if (i + 1 < argc && a == "--wav") {
      opt.wav = argv[++i];
    } else if (i + 1 < argc && a == "--seconds") {
      opt.seconds = std::strtod(argv[++i], nullptr);
    } else {
      return usage();
    }
  }
  if (opt.ring.empty()) {
    std::fputs("vmic-reader: ProgramData names no folder; say where the ring is with --ring\n", stderr);
    return 2;
  }

  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(opt.seconds));
  int fd = -1;
  while (fd < 0 && clock::now() < end) {
    fd = ::open(opt.ring.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_size < 64)) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) {
    fmt::print(stderr, "vmic-reader: no ring at {}\n", opt.ring.string());
    return 1;
  }
  struct stat st {};
  ::fstat(fd, &st);
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  auto* view = static_cast<std::uint8_t*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (view == MAP_FAILED) {
    std::perror("vmic-reader: mmap");
    return 1;
  }

  std::optional<WavFile> wav;
  if (opt.wav) {
    wav.emplace(*opt.wav);
    if (!wav->ok()) {
      fmt::print(stderr, "vmic-reader: cannot write {}\n", opt.wav->string());
      return 1;
    }
  }
  std::uint64_t taken = 0;
  Header h;
  while (clock::now() < end) {
    h = read_header(view);
    if (!opt.stall && h.consistent && 64 + std::uint64_t{h.capacity} <= size && h.write > h.read) {
      // After a restart of the writer the read position may lag by more than a ring: only the
      // newest ring's worth is still there.
      std::uint64_t from = h.write - h.read > h.capacity ? h.write - h.capacity : h.read;
      const std::uint64_t n = h.write - from;
      std::vector<std::uint8_t> bytes(n);
      const std::uint64_t off = from % h.capacity;
      const std::uint64_t first = std::min<std::uint64_t>(n, h.capacity - off);
      std::memcpy(bytes.data(), view + 64 + off, first);
      std::memcpy(bytes.data() + first, view + 64, n - first);
      if (wav) {
        wav->set_format(h.rate, h.channels);
        wav->append(bytes.data(), bytes.size());
      }
      taken += n;
      __atomic_store_n(reinterpret_cast<std::uint64_t*>(view + 32), h.write, __ATOMIC_RELEASE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  h = read_header(view);
  if (wav) wav->finish();
  fmt::print("write={} read={} dropped={} bytes={} rate={} channels={}\n", h.write, h.read, h.dropped, taken, h.rate,
             h.channels);
  ::munmap(view, size);
  ::close(fd);
  return 0;
}
