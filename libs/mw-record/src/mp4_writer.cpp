#include "mp4_writer.hpp"

#include <cstring>
#include <limits>
#include <string_view>

namespace mw::record {

namespace {

class Box {
 public:
  explicit Box(std::vector<std::uint8_t>& out, std::string_view type) : out_(out), start_(out.size()) {
    u32(0);
    bytes(type);
  }
  Box(std::vector<std::uint8_t>& out, std::string_view type, std::uint8_t version, std::uint32_t flags)
      : Box(out, type) {
    u32((std::uint32_t{version} << 24) | flags);
  }
  ~Box() {
    const auto size = static_cast<std::uint32_t>(out_.size() - start_);
    for (int i = 0; i < 4; ++i) out_[start_ + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { u8(v >> 8), u8(v & 0xFF); }
  void u32(std::uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); }
  void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v >> 32)), u32(static_cast<std::uint32_t>(v)); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  void bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void bytes(std::span<const std::uint8_t> s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void matrix() {
    for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t start_;
};

constexpr std::uint32_t kTimescale = 1000;

bool write_all(std::FILE* f, const void* data, std::size_t size) {
  return std::fwrite(data, 1, size, f) == size;
}

bool write_at(std::FILE* f, std::uint64_t offset, const void* data, std::size_t size) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && write_all(f, data, size);
}

}  // namespace

std::vector<std::uint8_t> avc_configuration(std::span<const std::uint8_t> sps,
                                            std::span<const std::uint8_t> pps) {
  std::vector<std::uint8_t> c{1, sps[1], sps[2], sps[3], 0xFF /* 4-byte lengths */, 0xE1 /* one SPS */};
  c.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
  c.push_back(static_cast<std::uint8_t>(sps.size()));
  c.insert(c.end(), sps.begin(), sps.end());
  c.push_back(1);
  c.push_back(static_cast<std::uint8_t>(pps.size() >> 8));
  c.push_back(static_cast<std::uint8_t>(pps.size()));
  c.insert(c.end(), pps.begin(), pps.end());
  return c;
}

Mp4Writer::Mp4Writer(std::FILE* file, Mp4Track track) : file_(file), track_(std::move(track)) {}

Mp4Writer::~Mp4Writer() {
  if (file_) std::fclose(file_);
}

Mp4Writer* Mp4Writer::start(std::FILE* file, Mp4Track track) {
  auto* w = new Mp4Writer(file, std::move(track));
  std::vector<std::uint8_t> head;
  {
    Box ftyp(head, "ftyp");
    ftyp.bytes("isom");
    ftyp.u32(512);
    ftyp.bytes("isomiso2avc1mp41");
  }
  w->mdat_start_ = head.size();
  // 16 bytes for the media data header: a "free" box and a 32-bit "mdat" header, or one
  // 64-bit "mdat" header when the data outgrows 4 GiB; the size is known only at the end.
  head.insert(head.end(), 16, 0);
  if (!write_all(file, head.data(), head.size())) {
    delete w;
    return nullptr;
  }
  w->end_ = head.size();
  return w;
}

bool Mp4Writer::write_sample(std::span<const std::uint8_t> bytes, std::uint32_t duration, bool sync) {
  if (!write_all(file_, bytes.data(), bytes.size())) {
    std::clearerr(file_);
    (void)fseeko(file_, static_cast<off_t>(end_), SEEK_SET);
    return false;
  }
  offsets_.push_back(end_);
  end_ += bytes.size();
  sizes_.push_back(static_cast<std::uint32_t>(bytes.size()));
  durations_.push_back(duration);
  if (sync) sync_.push_back(static_cast<std::uint32_t>(sizes_.size()));
  return true;
}

bool Mp4Writer::finish() {
  std::uint64_t total = 0;
  for (auto d : durations_) total += d;
  const bool large_offsets = end_ > std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t duration = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));

  std::vector<std::uint8_t> moov_bytes;
  {
    Box moov(moov_bytes, "moov");
    {
      Box mvhd(moov_bytes, "mvhd", 0, 0);
      mvhd.u32(0), mvhd.u32(0), mvhd.u32(kTimescale), mvhd.u32(duration);
      mvhd.u32(0x00010000), mvhd.u16(0x0100), mvhd.zeros(10);
      mvhd.matrix();
      mvhd.zeros(24);
      mvhd.u32(2);  // next track id
    }
    Box trak(moov_bytes, "trak");
    {
      Box tkhd(moov_bytes, "tkhd", 0, 3);  // enabled, in movie
      tkhd.u32(0), tkhd.u32(0), tkhd.u32(1), tkhd.u32(0), tkhd.u32(duration);
      tkhd.zeros(8), tkhd.u16(0), tkhd.u16(0), tkhd.u16(0), tkhd.u16(0);
      tkhd.matrix();
      tkhd.u32(std::uint32_t{track_.width} << 16), tkhd.u32(std::uint32_t{track_.height} << 16);
    }
    Box mdia(moov_bytes, "mdia");
    {
      Box mdhd(moov_bytes, "mdhd", 0, 0);
      mdhd.u32(0), mdhd.u32(0), mdhd.u32(kTimescale), mdhd.u32(duration);
      mdhd.u16(0x55C4);  // "und"
      mdhd.u16(0);
    }
    {
      Box hdlr(moov_bytes, "hdlr", 0, 0);
      hdlr.u32(0), hdlr.bytes("vide"), hdlr.zeros(12), hdlr.bytes(std::string_view("VideoHandler\0", 13));
    }
    Box minf(moov_bytes, "minf");
    {
      Box vmhd(moov_bytes, "vmhd", 0, 1);
      vmhd.zeros(8);
    }
    {
      Box dinf(moov_bytes, "dinf");
      Box dref(moov_bytes, "dref", 0, 0);
      dref.u32(1);
      Box url(moov_bytes, "url ", 0, 1);  // data in this file
    }
    Box stbl(moov_bytes, "stbl");
    {
      Box stsd(moov_bytes, "stsd", 0, 0);
      stsd.u32(1);
      Box avc1(moov_bytes, "avc1");
      avc1.zeros(6), avc1.u16(1);   // data reference 1
      avc1.zeros(16);
      avc1.u16(track_.width), avc1.u16(track_.height);
      avc1.u32(0x00480000), avc1.u32(0x00480000), avc1.u32(0);
      avc1.u16(1);      // one frame per sample
      avc1.zeros(32);   // compressor name
      avc1.u16(0x0018), avc1.u16(0xFFFF);
      Box avcc(moov_bytes, "avcC");
      avcc.bytes(avc_configuration(track_.sps, track_.pps));
    }
    {
      Box stts(moov_bytes, "stts", 0, 0);
      // Runs of equal durations.
      std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
      for (auto d : durations_) {
        if (!runs.empty() && runs.back().second == d) ++runs.back().first;
        else runs.emplace_back(1, d);
      }
      stts.u32(static_cast<std::uint32_t>(runs.size()));
      for (auto [count, d] : runs) stts.u32(count), stts.u32(d);
    }
    {
      Box stss(moov_bytes, "stss", 0, 0);
      stss.u32(static_cast<std::uint32_t>(sync_.size()));
      for (auto n : sync_) stss.u32(n);
    }
    {
      Box stsc(moov_bytes, "stsc", 0, 0);
      stsc.u32(1), stsc.u32(1), stsc.u32(1), stsc.u32(1);
    }
    {
      Box stsz(moov_bytes, "stsz", 0, 0);
      stsz.u32(0), stsz.u32(static_cast<std::uint32_t>(sizes_.size()));
      for (auto s : sizes_) stsz.u32(s);
    }
    {
      Box chunks(moov_bytes, large_offsets ? "co64" : "stco", 0, 0);
      chunks.u32(static_cast<std::uint32_t>(offsets_.size()));
      for (auto o : offsets_) large_offsets ? chunks.u64(o) : chunks.u32(static_cast<std::uint32_t>(o));
    }
  }

  std::uint8_t header[16] = {};
  const std::uint64_t mdat_size = end_ - mdat_start_;
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  if (mdat_size - 8 <= std::numeric_limits<std::uint32_t>::max()) {
    put32(0, 8);
    std::memcpy(header + 4, "free", 4);
    put32(8, static_cast<std::uint32_t>(mdat_size - 8));
    std::memcpy(header + 12, "mdat", 4);
  } else {
    put32(0, 1);
    std::memcpy(header + 4, "mdat", 4);
    put32(8, static_cast<std::uint32_t>(mdat_size >> 32));
    put32(12, static_cast<std::uint32_t>(mdat_size));
  }
  bool ok = write_at(file_, end_, moov_bytes.data(), moov_bytes.size()) &&
            write_at(file_, mdat_start_, header, sizeof header) && std::fflush(file_) == 0;
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  return ok;
}

}  // namespace mw::record
