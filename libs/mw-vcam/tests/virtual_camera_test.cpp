#include "mw/vcam/virtual_camera.hpp"

#include <gtest/gtest.h>

#include "mw/win/mf.hpp"
#include "mw/win/testing.hpp"

namespace mw::vcam {
namespace {

class VirtualCameraTest : public ::testing::Test {
 protected:
  win::testing::SimulatedMachine machine_;
};

TEST_F(VirtualCameraTest, CreatesAStartedSessionCameraForThisUser) {
  EXPECT_TRUE(virtual_camera_supported());
  {
    auto created = create_virtual_camera("Myrtlewave");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->outcome, StartOutcome::Running);
    const auto cams = win::testing::virtual_cameras();
    ASSERT_EQ(cams.size(), 1u);
    EXPECT_EQ(cams[0].friendly_name, "Myrtlewave");
    EXPECT_EQ(cams[0].source_id, "{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A}");
    EXPECT_EQ(cams[0].lifetime, win::MFVirtualCameraLifetime_Session);
    EXPECT_EQ(cams[0].access, win::MFVirtualCameraAccess_CurrentUser);
    EXPECT_TRUE(cams[0].started);
    EXPECT_EQ(win::testing::mf_startup_record().version, 0x20070u);

    created->camera->stop();
    created->camera->shutdown();
    EXPECT_FALSE(win::testing::virtual_cameras()[0].started);
    EXPECT_TRUE(win::testing::virtual_cameras()[0].shut_down);
  }
}

TEST_F(VirtualCameraTest, Failures) {
  win::testing::fail_call("MFIsVirtualCameraTypeSupported", 0x80004005, 2);
  EXPECT_FALSE(virtual_camera_supported());
  EXPECT_EQ(create_virtual_camera("Myrtlewave").error(),
            "MFIsVirtualCameraTypeSupported failed: Unspecified error (0x80004005)");

  win::testing::fail_call("MFCreateVirtualCamera", 0x80070005, 1);
  EXPECT_EQ(create_virtual_camera("Myrtlewave").error(),
            "MFCreateVirtualCamera failed: Access is denied. (0x80070005)");

  win::testing::fail_call("IMFVirtualCamera::Start", 0x80004005, 1);
  auto not_started = create_virtual_camera("Myrtlewave");
  ASSERT_TRUE(not_started);
  EXPECT_EQ(not_started->outcome, StartOutcome::StartFailed);
}

}  // namespace
}  // namespace mw::vcam
