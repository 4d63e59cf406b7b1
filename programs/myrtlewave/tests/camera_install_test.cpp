#include "mw/app/camera_install.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mw/app/language.hpp"

namespace mw::app {
namespace {

using vcam::CameraError;

// Scripted services that log what was done, in order.
struct Script {
  std::vector<std::expected<void, CameraError>> register_results;  // one per call, last repeats
  bool unregister_ok = true;
  bool administrator = false;
  ElevationOutcome elevation = ElevationOutcome::Started;
  UserDataRemoval user{true, true, true};
  bool machine_ok = true;
  std::vector<std::string> log;

  CameraInstallServices services() {
    return CameraInstallServices{
        [this]() -> std::expected<void, CameraError> {
          log.push_back("register");
          auto r = register_results.front();
          if (register_results.size() > 1) register_results.erase(register_results.begin());
          return r;
        },
        [this]() -> std::expected<void, CameraError> {
          log.push_back("unregister");
          if (unregister_ok) return {};
          return std::unexpected(CameraError{CameraError::Kind::NeedsAdmin, "registering the camera"});
        },
        [this] { return administrator; },
        [this](std::string_view arg) {
          log.push_back(fmt::format("elevate {}", arg));
          return elevation;
        },
        [this] {
          log.push_back("user data");
          return user;
        },
        [this] {
          log.push_back("machine data");
          return machine_ok;
        },
    };
  }
};

const std::expected<void, CameraError> kOk{};
const std::expected<void, CameraError> kNeedsAdmin =
    std::unexpected(CameraError{CameraError::Kind::NeedsAdmin, "registering the camera"});
const std::expected<void, CameraError> kMissing =
    std::unexpected(CameraError{CameraError::Kind::DllMissing, "/opt/mw/mw_vcam_source.dll"});

struct Run {
  int status;
  std::string out, err;
};
Run run(Script& s, bool install, bool machine, bool user) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = run_camera_install_command(install, machine, user, s.services());
  std::string out = ::testing::internal::GetCapturedStdout();
  return {status, out, ::testing::internal::GetCapturedStderr()};
}

TEST(CameraInstall, InstallSwitch) {
  set_chinese_ui(false);
  {
    Script s{{kOk}};
    auto r = run(s, true, false, true);  // install wins over the uninstall switches
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(s.log, std::vector<std::string>{"register"});
  }
  {
    Script s{{kNeedsAdmin}};
    s.elevation = ElevationOutcome::Declined;
    auto r = run(s, true, false, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "  cancelled — the camera was not registered.\n");
    EXPECT_EQ(s.log, (std::vector<std::string>{"register", "elevate --install-vcam"}));
  }
  {
    Script s{{kNeedsAdmin}};
    s.elevation = ElevationOutcome::Started;
    EXPECT_EQ(run(s, true, false, false).status, 0);
    s.elevation = ElevationOutcome::Failed;
    EXPECT_EQ(run(s, true, false, false).err,
              "  could not raise the administrator prompt (a policy may be blocking it).\n");
  }
  {
    Script s{{kMissing}};
    s.administrator = true;
    auto r = run(s, true, false, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "  registration failed, and this was already running as administrator. the camera source DLL is "
              "missing at /opt/mw/mw_vcam_source.dll — this is a packaging problem, not something you can fix\n");
    EXPECT_EQ(s.log, (std::vector<std::string>{"register", "register"}));
  }
}

TEST(CameraInstall, UninstallSwitches) {
  set_chinese_ui(false);
  {
    Script s{{kOk}};
    auto r = run(s, false, false, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "  Removed cleanly.\n");
    EXPECT_EQ(s.log, (std::vector<std::string>{"user data", "unregister", "machine data"}));
  }
  {
    Script s{{kOk}};
    s.unregister_ok = false;
    s.elevation = ElevationOutcome::Declined;
    auto r = run(s, false, false, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "  Some parts could not be removed. Run it once more as administrator.\n");
    EXPECT_EQ(s.log, (std::vector<std::string>{"user data", "unregister", "machine data",
                                               "elevate --uninstall-vcam"}));
    s.administrator = true;
    EXPECT_EQ(run(s, false, false, false).err,
              "  Some parts could not be removed, and this was already running as administrator.\n");
  }
  {
    Script s{{kOk}};
    s.machine_ok = false;
    auto r = run(s, false, true, true);  // machine wins over user
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "  machine-wide cleanup failed (the COM registration or the ring file).\n");
    EXPECT_EQ(s.log, (std::vector<std::string>{"unregister", "machine data"}));
  }
  {
    Script s{{kOk}};
    EXPECT_EQ(run(s, false, false, true).out, "  Removed cleanly.\n");
    s.user.local_appdata_gone = false;
    auto r = run(s, false, false, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "  Some parts could not be removed.\n");
  }
}

TEST(CameraInstall, TrayOutcomes) {
  Script s{{kNeedsAdmin}};
  s.elevation = ElevationOutcome::Declined;
  ::testing::internal::CaptureStdout();
  auto declined = install_camera_from_tray(s.services());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(declined);
  EXPECT_EQ(declined->second.substr(0, 39), "You declined the administrator prompt, ");
  s.administrator = true;
  EXPECT_EQ(install_camera_elevated(s.services()), CameraInstallOutcome::StillFailing);
  Script ok{{kOk}};
  EXPECT_FALSE(install_camera_from_tray(ok.services()));
}

}  // namespace
}  // namespace mw::app
