// Box-filter scaling of 32-bit BGRA pictures (rows top to bottom, no padding).
//
// Target pixel (x, y) is the truncated mean, per byte, of source columns
// [floor(x sw / dw), floor((x + 1) sw / dw)) and rows likewise, at least one of each; scaling up
// repeats source pixels. The result is BGRA, or packed RGB (the fourth byte dropped) for
// encoders that take RGB, so a picture is not rewritten once more just to reorder its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace mw {

enum class ScaledLayout { bgra, rgb };

// One target row's source rows.
struct SourceRows {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool operator==(const SourceRows&) const = default;
};

// A scaling worked out once for a pair of sizes, then applied one target row at a time: a
// caller that reads its picture in bands (a capture read a few rows at a time) never holds the
// whole picture.
class BoxScaler {
 public:
  // Absent when a size is 0 or the target does not fit in memory.
  static std::optional<BoxScaler> plan(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                                       std::uint32_t dh, ScaledLayout layout);
  BoxScaler(BoxScaler&&) noexcept;
  BoxScaler& operator=(BoxScaler&&) noexcept;
  ~BoxScaler();

  SourceRows source_rows(std::uint32_t y) const;
  std::size_t source_row_bytes() const;
  std::size_t target_row_bytes() const;
  // Target row y from its source rows, which lie source_row_bytes() apart from `rows` on.
  void scale_row(std::uint32_t y, const std::uint8_t* rows, std::uint8_t* out);
  // The same for rows `stride` bytes apart (at least source_row_bytes()): a picture read in
  // place from a larger bitmap.
  void scale_row(std::uint32_t y, const std::uint8_t* rows, std::size_t stride, std::uint8_t* out);

  struct State;

 private:
  explicit BoxScaler(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// A whole picture; empty on a zero size or fewer than sw * sh * 4 bytes.
std::vector<std::uint8_t> box_scale_bgra(std::span<const std::uint8_t> bytes, std::uint32_t sw,
                                         std::uint32_t sh, std::uint32_t dw, std::uint32_t dh,
                                         ScaledLayout layout = ScaledLayout::bgra);

}  // namespace mw
