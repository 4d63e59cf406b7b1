#include <gtest/gtest.h>

#include "mw/win/environment.hpp"
#include "mw/win/handles.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

// A test's machine starts clean, owns what is made on it, and gives the previous machine back,
// script, counts and handles included, when it goes.
TEST(SimulatedMachine, StartsCleanAndGivesThePreviousMachineBackWhenDropped) {
  testing::SimulatedMachine outer;
  const HANDLE held = create_mutex(u"", false);
  ASSERT_NE(held, NULL_HANDLE);
  testing::fail_call("create_mutex", error_access_denied);
  testing::set_environment_override("MW_MACHINE_TEST", "outer");
  {
    testing::SimulatedMachine inner;
    EXPECT_EQ(testing::call_count("create_mutex"), 0u);
    EXPECT_EQ(get_environment_variable("MW_MACHINE_TEST"), std::nullopt);
    EXPECT_FALSE(close_handle(held)) << "another machine's handle";
    EXPECT_EQ(get_last_error(), error_invalid_handle);
    EXPECT_NE(create_mutex(u"", false), NULL_HANDLE) << "the outer script does not reach here";
    testing::fail_call("close_handle", error_access_denied);
  }
  EXPECT_EQ(testing::call_count("create_mutex"), 1u);
  EXPECT_EQ(create_mutex(u"", false), NULL_HANDLE);
  EXPECT_EQ(get_last_error(), error_access_denied);
  EXPECT_EQ(get_environment_variable("MW_MACHINE_TEST"), "outer");
  EXPECT_TRUE(close_handle(held)) << "the inner machine's script went with it";
}

}  // namespace
}  // namespace mw::win
