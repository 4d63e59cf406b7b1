#include "mw/link_lines/status_lines.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace mw::link_lines {
namespace {

namespace S = status_line;

TEST(StatusLines, ViewerListAndGrant) {
  const ViewerControl two[] = {{3, true}, {5, false}};
  EXPECT_EQ(format_viewer_list(two), "[ctl] viewers=2 [3:allow, 5:deny]");
  EXPECT_EQ(format_viewer_list({}), "[ctl] viewers=0 []");
  EXPECT_EQ(format_grant_line(7, true, "the app put it in force"),
            "[ctl] viewer=7 canControl=true (the app put it in force)");
  EXPECT_EQ(format_quality_line(QualityTier::Smooth, "manual"), "[quality] tier=smooth (manual)");
}

TEST(StatusLines, AdaptWindowRate) {
  struct Case {
    std::uint64_t sent, dropped;
    std::string rate;
  };
  const Case cases[] = {
      {90, 10, "10.0"},
      {0, 0, "0.0"},
      {2, 1, "33.3"},
      {0, 5, "100.0"},
      // The sum saturates instead of wrapping to a tiny divisor.
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), "100.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_adapt_window(c.sent, c.dropped, 4, QualityTier::Clear),
              "[adapt] window sent=" + std::to_string(c.sent) + " dropped=" + std::to_string(c.dropped) +
                  " rate=" + c.rate + "% pli=4 tier=clear");
}

TEST(StatusLines, ChannelLine) {
  EXPECT_EQ(format_channel_line("pointer", false, std::optional<std::uint16_t>(0)),
            "[input] channel 'pointer' ordered=Some(false) maxRetransmits=Some(Some(0))");
  EXPECT_EQ(format_channel_line("actions", true, std::optional<std::uint16_t>()),
            "[input] channel 'actions' ordered=Some(true) maxRetransmits=Some(None)");
  EXPECT_EQ(format_channel_line("x\ny", std::nullopt, std::nullopt),
            "[input] channel 'x\\x0Ay' ordered=None maxRetransmits=None");
}

TEST(StatusLines, EachLineToWhatItSays) {
  const struct {
    std::string text;
    StatusLine expected;
  } rows[] = {
      {"[ctl] viewers=2 [3:allow, 7:deny]", S::Viewers{2, {{3, true}, {7, false}}}},
      {"  [ctl] viewers=2 [ 3 : allow ,+7:deny ]", S::Viewers{2, {{3, true}, {7, false}}}},
      {"[ctl] viewers=2 [3:allow, 7:maybe]", S::Viewers{2, {}}},
      {"[ctl] viewers=1 [4294967296:allow]", S::Viewers{1, {}}},  // ids are 32-bit
      {"[ctl] viewers=0 []", S::Viewers{0, {}}},
      {"[ctl] viewers=", S::Other{}},
      {"[ctl] viewers=99999999999999999999 []", S::Other{}},
      {" [quality] tier=smooth (manual)", S::Quality{QualityTier::Smooth}},
      {"[quality] tier=Smooth (manual)", S::Other{}},
      {"code=482913", S::Code{"482913"}},
      {"code=1234", S::Code{"1234"}},
      {"code=123", S::Other{}},
      {"code=12345 ", S::Other{}},
      {" code=12345", S::Other{}},
      {"code=12a45", S::Other{}},
      {"[host] code=482913", S::Other{}},
      {"[host] open http://127.0.0.1:8080/?code=482913 (or type the code there)", S::Other{}},
      {"[host] code=482913 retired", S::Retired{}},
      {"[host] code=482 retired", S::Retired{}},
      {"[host] the signal server retired the room", S::Retired{}},
      {"[host] no code yet: app 还没在送流 (waiting for the encoder on 127.0.0.1:9300)", S::NoCodeYet{}},
      {"[host] the app is sending, profile-level-id=42e01f", S::AppSending{}},
      {"[ctl] received: no code yet", S::Other{}},
      {"", S::Other{}},
  };
  for (const auto& r : rows) EXPECT_EQ(read_status_line(r.text), r.expected) << r.text;
}

TEST(StatusLines, TheHostsOwnLinesReadBack) {
  EXPECT_EQ(read_status_line(code_line("482913")), StatusLine{S::Code{"482913"}});
  EXPECT_EQ(read_status_line(retired_line("482913")), StatusLine{S::Retired{}});
  EXPECT_EQ(read_status_line(kSignalRetiredLine), StatusLine{S::Retired{}});
  EXPECT_EQ(read_status_line(no_code_yet_line(9300)), StatusLine{S::NoCodeYet{}});
  EXPECT_EQ(read_status_line(app_is_sending_line("640033")), StatusLine{S::AppSending{}});
  const ViewerControl two[] = {{3, true}, {5, false}};
  EXPECT_EQ(read_status_line(format_viewer_list(two)), (StatusLine{S::Viewers{2, {two[0], two[1]}}}));
  EXPECT_EQ(read_status_line(format_quality_line(QualityTier::Clear, "manual")), StatusLine{S::Quality{QualityTier::Clear}});
}

// A viewer names its data channels and may send anything; the host echoes both. Whatever it
// puts there, the echo reads as an ordinary line: no code, no start-up step.
TEST(StatusLines, AViewersTextNeverBecomesAStatusLine) {
  for (const std::string label : {"code=123456", "\ncode=123456", "\ncode=123456\n", "x\ncode=123456",
                                  "[host] no code yet: ", "\r\n[host] the app is sending, "}) {
    const std::string echo = format_channel_line(label, true, std::nullopt);
    EXPECT_EQ(echo.find('\n'), std::string::npos) << echo;
    EXPECT_EQ(read_status_line(echo), StatusLine{S::Other{}}) << echo;
  }
}

}  // namespace
}  // namespace mw::link_lines
