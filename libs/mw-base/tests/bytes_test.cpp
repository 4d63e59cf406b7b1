#include "mw/base/bytes.hpp"

#include <gtest/gtest.h>

#include <span>
#include <utility>

namespace {

using mw::Bytes;
using mw::SharedBytes;

TEST(SharedBytes, CopiesShareOneBufferAndCompareByContent) {
  Bytes payload{1, 2, 3};
  const std::uint8_t* buffer = payload.data();
  SharedBytes a = std::move(payload);
  EXPECT_EQ(a.data(), buffer) << "a moved-in buffer is taken over, not copied";
  const SharedBytes b = a;
  EXPECT_EQ(b.data(), a.data());
  EXPECT_EQ(b.size(), 3u);

  EXPECT_EQ(a, (Bytes{1, 2, 3}));
  EXPECT_EQ((Bytes{1, 2, 3}), a);
  EXPECT_NE(a, (Bytes{1, 2}));
  EXPECT_NE(a, (Bytes{1, 2, 4}));

  // Copied from a Bytes lvalue or a span: the source stays the caller's.
  const Bytes source{1, 2, 3};
  const SharedBytes from_lvalue = source;
  const SharedBytes from_span = std::span<const std::uint8_t>(source);
  EXPECT_NE(from_lvalue.data(), source.data());
  EXPECT_EQ(source.size(), 3u);
  EXPECT_EQ(from_lvalue, a);
  EXPECT_EQ(from_span, a);
  EXPECT_NE(from_span, SharedBytes(Bytes{9}));

  const std::span<const std::uint8_t> view = a;
  EXPECT_EQ(view.data(), a.data());
  EXPECT_EQ(Bytes(a.begin(), a.end()), source);
}

TEST(SharedBytes, EmptyHoldsNoBuffer) {
  Bytes reserved;
  reserved.reserve(64);
  const SharedBytes cases[] = {SharedBytes{}, SharedBytes(std::move(reserved)),
                               SharedBytes(Bytes{}), SharedBytes(std::span<const std::uint8_t>{})};
  for (const auto& e : cases) {
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(e.size(), 0u);
    EXPECT_EQ(e.data(), nullptr);
    EXPECT_EQ(e.begin(), e.end());
    EXPECT_EQ(e, Bytes{});
    EXPECT_EQ(e, SharedBytes{});
  }
}

}  // namespace
