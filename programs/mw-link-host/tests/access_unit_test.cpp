#include "mw/link/access_unit.hpp"

#include <gtest/gtest.h>

#include "mw/base/base64.hpp"
#include "mw/base/json.hpp"

namespace mw::link {
namespace {

using B = Bytes;

B length_prefixed(std::initializer_list<B> nals, std::size_t stray = 0) {
  B out;
  for (const auto& n : nals) {
    const auto len = static_cast<std::uint32_t>(n.size());
    out.insert(out.end(), {std::uint8_t(len >> 24), std::uint8_t(len >> 16), std::uint8_t(len >> 8),
                           std::uint8_t(len)});
    out.insert(out.end(), n.begin(), n.end());
  }
  out.insert(out.end(), stray, 0);
  return out;
}

B annexb(std::initializer_list<B> nals) {
  B out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

Record record(const B& avcc, const B& sps, const B& pps, std::uint64_t ts = 1234) {
  return {base64_encode(avcc), base64_encode(sps), base64_encode(pps), ts};
}

const B kSps{0x67, 0x42, 0xe0, 0x1f};
const B kPps{0x68, 0xce};
const B kIdr{0x65, 0x88, 0x84};
const B kP{0x41, 0x9a, 0x02};

TEST(AccessUnit, IdrGetsTheRecordsParameterSetsInFront) {
  const B expected = annexb({kSps, kPps, kIdr});
  for (const B& avcc : {length_prefixed({kIdr}),
                        // in-band parameter sets are replaced by the record's
                        length_prefixed({B{0x67, 1, 2, 3, 4}, B{0x68, 9}, kIdr})}) {
    auto unit = assemble_access_unit(record(avcc, kSps, kPps));
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(unit->data, expected);
    EXPECT_TRUE(unit->key);
    EXPECT_EQ(unit->profile_level_id, "42e01f");
    EXPECT_EQ(unit->timestamp_micros, 1234u);
  }
}

TEST(AccessUnit, NonKeyPictureKeepsItsUnitsAndNeedsNoPps) {
  const B sei{0x06, 0x05};
  const B in_band_sps{0x67, 7, 7, 7};
  auto unit = assemble_access_unit(record(length_prefixed({sei, in_band_sps, kP}), kSps, B{}));
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(unit->data, annexb({sei, in_band_sps, kP}));
  EXPECT_FALSE(unit->key);
}

TEST(AccessUnit, ProfileLevelIdFromSpsBytes) {
  for (auto [sps, id] : std::vector<std::pair<B, std::string>>{
           {{0x67, 0x64, 0x00, 0x28}, "640028"}, {{0x67, 0x4d, 0x40, 0x1f}, "4d401f"}}) {
    auto unit = assemble_access_unit(record(length_prefixed({kP}), sps, kPps));
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(unit->profile_level_id, id);
  }
}

TEST(AccessUnit, Refusals) {
  struct Case {
    const char* what;
    Record rec;
    AccessUnitRefusal reason;
  };
  const std::vector<Case> cases = {
      {"avcc not base64", {"AAA", base64_encode(kSps), base64_encode(kPps), 0}, AccessUnitRefusal::Base64},
      {"pps missing padding", {base64_encode(length_prefixed({kP})), base64_encode(kSps), "aM4", 0},
       AccessUnitRefusal::Base64},
      {"sps of 3 bytes on a P picture", record(length_prefixed({kP}), B{0x67, 0x42, 0xe0}, kPps),
       AccessUnitRefusal::ShortSps},
      {"stray bytes at the end", record(length_prefixed({kP}, 3), kSps, kPps),
       AccessUnitRefusal::TruncatedLength},
      {"length past the end", record(B{0, 0, 0, 9, 0x41, 1}, kSps, kPps), AccessUnitRefusal::BadLength},
      {"zero length", record(B{0, 0, 0, 0}, kSps, kPps), AccessUnitRefusal::BadLength},
      {"forbidden bit", record(length_prefixed({B{0xc1, 1}}), kSps, kPps), AccessUnitRefusal::BadNalUnit},
      {"type 0", record(length_prefixed({B{0x00, 1}}), kSps, kPps), AccessUnitRefusal::BadNalUnit},
      {"idr with empty pps", record(length_prefixed({kIdr}), kSps, B{}), AccessUnitRefusal::NoParameterSets},
      {"idr with sps of wrong type", record(length_prefixed({kIdr}), B{0x68, 0x42, 0xe0, 0x1f}, kPps),
       AccessUnitRefusal::NoParameterSets},
      {"only SEI", record(length_prefixed({B{0x06, 1}}), kSps, kPps), AccessUnitRefusal::NoSlice},
      {"empty avcc", record(B{}, kSps, kPps), AccessUnitRefusal::NoSlice},
  };
  for (const auto& c : cases) {
    auto unit = assemble_access_unit(c.rec);
    ASSERT_FALSE(unit.has_value()) << c.what;
    EXPECT_EQ(unit.error(), c.reason) << c.what;
  }
}

TEST(AccessUnit, RecordNeedsEveryFieldWithItsType) {
  const std::string ok = R"({"avcc":"AA==","sps":"AA==","pps":"AA==","timestampMicros":5,"x":1})";
  auto good = decode_frame_record(*mw::json::parse(ok));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->timestamp_micros, 5u);
  for (const char* bad : {
           R"({"avcc":"AA==","sps":"AA==","pps":"AA=="})",
           R"({"avcc":"AA==","sps":"AA==","pps":"AA==","timestampMicros":-1})",
           R"({"avcc":"AA==","sps":"AA==","pps":"AA==","timestampMicros":1.5})",
           R"({"avcc":1,"sps":"AA==","pps":"AA==","timestampMicros":1})",
       }) {
    EXPECT_FALSE(decode_frame_record(*mw::json::parse(bad)).has_value()) << bad;
  }
}

std::vector<B> split(const B& s) {
  std::vector<B> out;
  for (auto u : split_annexb(s)) out.emplace_back(u.begin(), u.end());
  return out;
}

TEST(SplitAnnexb, StartCodesAndTheZeroBeforeAFourByteOne) {
  EXPECT_EQ(split({0, 0, 0, 1, 0x67, 0xaa, 0, 0, 1, 0x68, 0xbb, 0, 0, 0, 1, 0x65, 0xcc}),
            (std::vector<B>{{0x67, 0xaa}, {0x68, 0xbb}, {0x65, 0xcc}}));
  EXPECT_EQ(split({0x67, 0xaa, 0, 0, 1, 0x68}), (std::vector<B>{{0x68}}));
  EXPECT_EQ(split({0, 0, 1}), std::vector<B>{});
  EXPECT_EQ(split({0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x65}), (std::vector<B>{{0x41}, {0x65}}));
  EXPECT_EQ(split({0, 0, 1, 0x41, 0, 0, 0, 0, 0, 1, 0x65}), (std::vector<B>{{0x41, 0}, {0x65}}));
}

}  // namespace
}  // namespace mw::link
