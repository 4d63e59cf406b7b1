#include "mw/virtual_display/display_ring.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::virtual_display {
namespace {

class DisplayRingTest : public win::test::StandInTest {
 protected:
  // A 4 x 2 ring (made afresh) with `pictures` published: picture i is all bytes 0x11 * i.
  void write_ring(int pictures) {
    auto writer = vcam::create_frame_ring_at(display_ring_path().value(), 4, 2, 60);
    ASSERT_TRUE(writer) << writer.error();
    for (int i = 1; i <= pictures; ++i)
      ASSERT_TRUE(vcam::write_ring_frame(*writer, std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(0x11 * i))));
  }
  void patch_u32(std::size_t offset, std::uint32_t value) {
    std::fstream f(display_ring_path().value(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(&value), 4);
  }
};

TEST_F(DisplayRingTest, MissingRingOpensNothing) { EXPECT_FALSE(open_display_ring()); }

TEST_F(DisplayRingTest, NewestFrameFromEitherBuffer) {
  write_ring(1);
  auto reader = open_display_ring();
  ASSERT_TRUE(reader);
  auto first = read_display_frame(*reader);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->front_index, 1u);  // the writer fills the second buffer first
  EXPECT_EQ(first->pixels, std::vector<std::uint8_t>(32, 0x11));

  write_ring(2);
  auto second = read_display_frame(*reader);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->front_index, 0u);
  EXPECT_EQ(second->sequence, 2u);
  EXPECT_EQ(second->width, 4u);
  EXPECT_EQ(second->height, 2u);
  EXPECT_EQ(second->pixels, std::vector<std::uint8_t>(32, 0x22));
  close_display_ring(reader);
  EXPECT_FALSE(reader);
}

TEST_F(DisplayRingTest, UnusableRingsGiveNoFrame) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
  };
  for (const Case& c : {Case{"no frame yet", vcam::ring_offset::sequence, 0},
                        Case{"stride not width x 4", vcam::ring_offset::stride, 20},
                        Case{"front index 2", vcam::ring_offset::front_index, 2},
                        Case{"wider than 8192", vcam::ring_offset::width, 8193}}) {
    write_ring(1);
    patch_u32(c.offset, c.value);
    auto reader = open_display_ring();
    ASSERT_TRUE(reader) << c.what;
    EXPECT_FALSE(read_display_frame(*reader)) << c.what;
  }
  write_ring(1);
  std::filesystem::resize_file(display_ring_path().value(), 64 + 2 * 32 - 1);  // one byte short
  auto reader = open_display_ring();
  ASSERT_TRUE(reader);
  EXPECT_FALSE(read_display_frame(*reader));
}

using MonitorSearchTest = win::test::StandInTest;

TEST_F(MonitorSearchTest, FirstMonitorOfExactlyThatSize) {
  win::testing::set_monitors({{{0, 0, 1920, 1080}, 96}, {{1920, 0, 3840, 1080}, 96}, {{-1179, 0, 0, 2556}, 96}});
  const auto twin = find_monitor(1920, 1080);
  ASSERT_TRUE(twin.found);
  EXPECT_EQ(twin.left, 0);
  const auto phone = find_monitor(1179, 2556);
  ASSERT_TRUE(phone.found);
  EXPECT_EQ(phone.left, -1179);
  EXPECT_EQ(phone.width, 1179);
  EXPECT_EQ(phone.height, 2556);
  EXPECT_FALSE(find_monitor(2556, 1179).found);
}

}  // namespace
}  // namespace mw::virtual_display
