// A small MP4 writer for one H.264 video track: file type box, media data written as samples
// arrive, movie box at the end. One sample per chunk keeps the tables simple.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace mw::record {

struct Mp4Track {
  std::uint16_t width = 1;
  std::uint16_t height = 1;
  std::vector<std::uint8_t> sps;  // at least 4 bytes
  std::vector<std::uint8_t> pps;  // not empty
};

class Mp4Writer {
 public:
  // Takes the open file; writes the file type box and the media data box header.
  static Mp4Writer* start(std::FILE* file, Mp4Track track);
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // Appends one sample; on a failed write the partial bytes are overwritten by the next sample
  // and the sample is left out of the tables, so they always match the data.
  bool write_sample(std::span<const std::uint8_t> bytes, std::uint32_t duration, bool sync);
  // Writes the movie box and the media data size, and closes the file.
  bool finish();

  std::size_t samples() const { return sizes_.size(); }

 private:
  Mp4Writer(std::FILE* file, Mp4Track track);
  std::FILE* file_;
  Mp4Track track_;
  std::uint64_t mdat_start_ = 0;  // offset of the 16 bytes reserved for the box header
  std::uint64_t end_ = 0;         // end of the media data written so far
  std::vector<std::uint32_t> sizes_;
  std::vector<std::uint32_t> durations_;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint32_t> sync_;  // 1-based sample numbers
};

std::vector<std::uint8_t> avc_configuration(std::span<const std::uint8_t> sps,
                                            std::span<const std::uint8_t> pps);

}  // namespace mw::record
