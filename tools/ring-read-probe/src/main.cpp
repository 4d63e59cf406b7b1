// ring-read-probe: times the camera source's per-sample work on a ring another process fills,
// COUNT times, split so that the cost of fresh memory shows apart from the cost of reading the
// mapping and scaling:
//
//   fresh    the picture read out of the ring and scaled into new vectors (as the source does)
//   reused   the same copy out of the mapping and the same scaling, into buffers kept between
//            samples (no allocation at all)
//   buffer   a new sample buffer of the scaled size (MFCreateMemoryBuffer) filled with the
//            scaled picture, as the source does after scaling
//   create   MFCreateMemoryBuffer alone, released unwritten
//
//   ring-read-probe PATH WIDTH HEIGHT COUNT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mw/base/box_scale.hpp"
#include "mw/vcam/frame_ring.hpp"
#include "mw/win/com.hpp"
#include "mw/win/mf.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timings {
  const char* name;
  std::vector<double> ms;

  void print() {
    if (ms.empty()) {
      std::printf("  %-7s no samples\n", name);
      return;
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double t : ms) sum += t;
    std::printf("  %-7s %4zu samples, median %8.3f ms, mean %8.3f ms\n", name, ms.size(),
                ms[ms.size() / 2], sum / static_cast<double>(ms.size()));
  }
};

// The front picture copied into `copy` and scaled into `out`, both kept between calls; false
// when the ring has nothing or the writer overwrote the picture during the copy.
struct ReusedReader {
  std::vector<std::uint8_t> copy, out;
  std::optional<mw::BoxScaler> scaler;
  std::uint32_t planned_w = 0, planned_h = 0;

  bool read_and_scale(const mw::vcam::FrameRingReader& ring, std::uint32_t dw, std::uint32_t dh) {
    const auto view = ring.view();
    const auto header = mw::vcam::parse_ring_header(view);
    if (!header || header->sequence == 0) return false;
    const auto sizes = mw::vcam::ring_frame_sizes(*header, view.size());
    if (!sizes) return false;
    copy.resize(sizes->buffer_length);
    std::memcpy(copy.data(), view.data() + sizes->front_offset, copy.size());
    const auto again = mw::vcam::parse_ring_header(view);
    if (!again || again->sequence != header->sequence) return false;

    if (!scaler || planned_w != header->width || planned_h != header->height) {
      scaler = mw::BoxScaler::plan(header->width, header->height, dw, dh, mw::ScaledLayout::bgra);
      if (!scaler) return false;
      planned_w = header->width;
      planned_h = header->height;
      out.resize(scaler->target_row_bytes() * dh);
    }
    for (std::uint32_t y = 0; y < dh; ++y) {
      const auto rows = scaler->source_rows(y);
      scaler->scale_row(y, copy.data() + rows.first * scaler->source_row_bytes(),
                        out.data() + std::size_t{y} * scaler->target_row_bytes());
    }
    return true;
  }
};

// A new sample buffer holding `bytes`, as the source makes one per sample.
bool fill_new_buffer(const std::vector<std::uint8_t>& bytes) {
  mw::win::ComPtr<mw::win::IMFMediaBuffer> buffer;
  if (mw::win::failed(mw::win::MFCreateMemoryBuffer(static_cast<mw::win::DWORD>(bytes.size()), buffer.put()))) {
    return false;
  }
  mw::win::BYTE* data = nullptr;
  if (mw::win::failed(buffer->Lock(&data, nullptr, nullptr))) return false;
  std::memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ring-read-probe PATH WIDTH HEIGHT COUNT\n");
    return 2;
  }
  const auto dw = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const auto dh = static_cast<std::uint32_t>(std::stoul(argv[3]));
  const auto count = std::stoul(argv[4]);
  auto ring = mw::vcam::open_frame_ring_at(argv[1]);
  if (!ring) {
    std::fprintf(stderr, "ring-read-probe: cannot open %s\n", argv[1]);
    return 1;
  }
  (void)mw::win::MFStartup(mw::win::mf_version, mw::win::mfstartup_lite);

  Timings fresh{"fresh", {}}, reused{"reused", {}}, buffer{"buffer", {}}, create{"create", {}};
  ReusedReader reader;
  unsigned long torn = 0;
  for (unsigned long i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (reader.read_and_scale(*ring, dw, dh)) reused.ms.push_back(ms_since(start));
    else ++torn;

    start = Clock::now();
    if (auto frame = mw::vcam::read_ring_frame(*ring)) {
      auto scaled = mw::vcam::scale_bgra(frame->pixels, frame->width, frame->height, dw, dh);
      if (scaled.empty()) return 1;
      fresh.ms.push_back(ms_since(start));
    }

    if (!reader.out.empty()) {
      start = Clock::now();
      if (!fill_new_buffer(reader.out)) return 1;
      buffer.ms.push_back(ms_since(start));

      start = Clock::now();
      mw::win::ComPtr<mw::win::IMFMediaBuffer> unwritten;
      if (mw::win::failed(mw::win::MFCreateMemoryBuffer(static_cast<mw::win::DWORD>(reader.out.size()),
                                                        unwritten.put()))) {
        return 1;
      }
      unwritten.reset();
      create.ms.push_back(ms_since(start));
    }
  }
  if (reused.ms.empty() && fresh.ms.empty()) {
    std::fprintf(stderr, "ring-read-probe: no picture in the ring\n");
    return 1;
  }
  std::printf("ring-read-probe: %lu rounds, %lu reused reads refused as torn or empty\n", count, torn);
  for (Timings* t : {&fresh, &reused, &buffer, &create}) t->print();
  return 0;
}
