#include "mw/base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Uuid, NewUuidsAreWellFormedVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string u = mw::new_uuid();
    ASSERT_TRUE(mw::is_uuid(u)) << u;
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, IsUuidAcceptsOnlyTheLowerCaseGroupedForm) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  const Case cases[] = {
      {"123e4567-e89b-42d3-a456-426614174000", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"123E4567-E89B-42D3-A456-426614174000", false},  // upper case
      {"123e4567e89b-42d3-a456-426614174000-", false},  // hyphens misplaced
      {"123e4567-e89b-42d3-a456-42661417400", false},   // 35 characters
      {"123e4567-e89b-42d3-a456-4266141740000", false}, // 37 characters
      {"{23e4567-e89b-42d3-a456-42661417400}", false},
      {"123e4567-e89b-42d3-a456-42661417400g", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mw::is_uuid(c.text), c.ok) << c.text;
}

}  // namespace
