// Arbitrary bytes through the strict reader: parsing must never crash, and whatever parses
// must write back to text that parses to the same value and writes identically again. The
// same bytes are also decoded as a small described record, whose text must round-trip too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mw/base/json.hpp"

namespace {

enum class Mode { Off, On, Auto };

struct Sample {
  Mode mode{};
  float level = 0;
  std::uint8_t flags = 0;
  std::int64_t count = 1;
  std::optional<std::string> label;
  mw::Bytes data;
  std::vector<std::uint16_t> codes;
  std::map<std::string, double> weights;
  std::optional<mw::json::Value> extra;
  bool operator==(const Sample&) const = default;
};

}  // namespace

template <>
struct mw::json::EnumTexts<Mode> {
  static constexpr std::pair<Mode, std::string_view> items[] = {
      {Mode::Off, "off"}, {Mode::On, "on"}, {Mode::Auto, "auto"}};
};

template <>
struct mw::json::Describe<Sample> {
  static constexpr std::string_view name = "Sample";
  static auto fields() {
    return std::tuple{field("mode", &Sample::mode),
                      field("level", &Sample::level, 0.0f),
                      field("flags", &Sample::flags, std::uint8_t{0}),
                      field("count", &Sample::count, std::int64_t{1}),
                      field("label", &Sample::label),
                      field("data", &Sample::data, mw::Bytes{}),
                      field("codes", &Sample::codes, std::vector<std::uint16_t>{}),
                      field("weights", &Sample::weights, std::map<std::string, double>{}),
                      field("extra", &Sample::extra)};
  }
};

namespace {

bool same_bits(const Sample& a, const Sample& b) {
  // NaN cannot arrive (the reader has no NaN), so plain equality is exact here except for the
  // sign of zero, which the text keeps; compare through the text instead.
  return mw::json::to_string(a) == mw::json::to_string(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto v = mw::json::parse(text)) {
    for (auto style : {mw::json::Style::Compact, mw::json::Style::SortedKeys, mw::json::Style::Pretty}) {
      const std::string out = mw::json::to_string(*v, style);
      auto again = mw::json::parse(out);
      if (!again) std::abort();
      if (style != mw::json::Style::SortedKeys && !(*again == *v)) std::abort();
      if (mw::json::to_string(*again, style) != out) std::abort();
    }
  } else {
    (void)v.error().text();
  }

  if (auto s = mw::json::from_string<Sample>(text)) {
    const std::string out = mw::json::to_string(*s);
    auto again = mw::json::from_string<Sample>(out);
    if (!again || !same_bits(*again, *s)) std::abort();
    auto via_value = mw::json::parse(out);
    if (!via_value) std::abort();
    auto from_value = mw::json::from_value<Sample>(*via_value);
    if (!from_value || !same_bits(*from_value, *s)) std::abort();
  }
  return 0;
}
