// The connection status as the loop shows it: which changes print a state line, which stay
// hidden after the phone said another computer uses it, and the live edges.
#include "features/connection.hpp"

#include <gtest/gtest.h>

#include "loop_fixture.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/app/language.hpp"
#include "mw/app/status_text.hpp"

namespace mw::app {
namespace {

using namespace net::status;

// On a stand-in folder of its own: going live records the phone in the preferences.
class StatusChanges : public testing::LoopTest<win::test::StandInTest> {};

TEST_F(StatusChanges, AfterInUseOnlyAnotherHolderOrLiveIsShown) {
  const std::string hint = offline_hint_line();
  const Offline lost{"The connection was lost"};
  auto line = [](const net::ConnectionStatus& s) { return status_line(s, false); };
  struct Step {
    net::ConnectionStatus status;
    std::vector<std::string> printed;
    std::uint64_t generation;  // live edges so far
  };
  const Step steps[] = {
      {InUse{"Bob's PC"}, {line(InUse{"Bob's PC"})}, 0},
      {InUse{"Bob's PC"}, {}, 0},  // the same holder again
      {lost, {}, 0},                // hidden until another holder or Live, hint and all
      {Looking{}, {}, 0},
      {InUse{"Carol's PC"}, {line(InUse{"Carol's PC"})}, 0},
      {Live{"Ann", 0, true, true}, {"[LIVE]  connected, Ann — waiting for video…"}, 1},
      {Live{"Ann", 0, true, true}, {}, 1},  // the same line is printed once
      {lost, {line(lost), hint}, 2},
      {lost, {hint}, 2},  // the hint comes with every Offline
      {InUse{"Bob's PC"}, {line(InUse{"Bob's PC"})}, 2},  // Live forgot the earlier holder
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    out.clear();
    handle_status_change(loop, steps[i].status);
    EXPECT_EQ(out, steps[i].printed);
    EXPECT_EQ(loop.connection.live_generation->load(), steps[i].generation);
    EXPECT_EQ(loop.connection.live_flag->load(), std::holds_alternative<Live>(steps[i].status));
  }
}

TEST_F(StatusChanges, HiddenChangesLeaveTheTrayAloneAndLeavingLiveForgetsThePhonesFeatures) {
  handle_status_change(loop, Live{"Ann", 0, true, true});
  protocol::FeatureStateSnapshot state;
  state.camera_on = true;
  dispatch_network_event(loop, net::event::FeatureState{state});
  ASSERT_TRUE(loop.app.ui.copy().phone_features);

  handle_status_change(loop, InUse{"Bob's PC"});
  EXPECT_FALSE(loop.connection.features);
  EXPECT_FALSE(loop.app.ui.copy().phone_features);
  const std::string tray = loop.app.ui.copy().status_text;
  EXPECT_EQ(tray, tray_status_text(InUse{"Bob's PC"}, false));
  handle_status_change(loop, Looking{});
  EXPECT_EQ(loop.app.ui.copy().status_text, tray);
}

}  // namespace
}  // namespace mw::app
