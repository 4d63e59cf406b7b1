#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace mw {

// Owned binary data. In JSON records it is a padded standard base64 string.
using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Immutable bytes shared by reference count: a copy is another reference to the same bytes,
// so a payload that goes to many subscribers (a video unit, a file chunk) is never copied per
// subscriber. Made from Bytes&& it takes the buffer over without copying the data. An empty
// value holds no allocation.
class SharedBytes {
 public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using const_iterator = const std::uint8_t*;
  using iterator = const_iterator;

  SharedBytes() noexcept = default;
  SharedBytes(Bytes&& bytes) {  // NOLINT(google-explicit-constructor): a payload moves in
    if (bytes.empty()) return;
    owner_ = std::make_shared<const Bytes>(std::move(bytes));
  }
  SharedBytes(const Bytes& bytes) : SharedBytes(std::span<const std::uint8_t>(bytes)) {}  // NOLINT
  SharedBytes(std::span<const std::uint8_t> bytes) {  // NOLINT
    if (bytes.empty()) return;
    owner_ = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
  }

  const std::uint8_t* data() const noexcept { return owner_ ? owner_->data() : nullptr; }
  std::size_t size() const noexcept { return owner_ ? owner_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  std::span<const std::uint8_t> span() const noexcept { return {data(), size()}; }
  operator std::span<const std::uint8_t>() const noexcept { return span(); }  // NOLINT

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    return a.owner_ == b.owner_ || std::ranges::equal(a.span(), b.span());
  }
  friend bool operator==(const SharedBytes& a, const Bytes& b) {
    return std::ranges::equal(a.span(), b);
  }

 private:
  std::shared_ptr<const Bytes> owner_;
};

}  // namespace mw
