// The link probe's settings, test picture, report reading and verdicts on scripted host
// output, its folder refusals, and its early failures against a stand-in host script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "features/share/link_probe.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

TEST(LinkProbeSettings, SizeAndTierFromTheirVariables) {
  const std::vector<std::pair<std::string, Size>> sizes{
      {" 1280 x 720 ", std::pair{1280u, 720u}},
      {"+640X+360", std::pair{640u, 360u}},
      {"1280*720", std::nullopt},
      {"x720", std::nullopt},
      {"1280x-720", std::nullopt},
      {"4294967296x1", std::nullopt},
      {"12x34x56", std::nullopt},
  };
  for (const auto& [text, want] : sizes) EXPECT_EQ(parse_probe_size(text), want) << text;

  EXPECT_EQ(probe_tier("clear"), mirror::QualityTier::Clear);
  EXPECT_EQ(probe_tier("smooth"), mirror::QualityTier::Smooth);
  EXPECT_EQ(probe_tier("Clear"), mirror::QualityTier::Auto);
  EXPECT_EQ(probe_tier(std::nullopt), mirror::QualityTier::Auto);
}

TEST(LinkProbeSettings, LastHostLinesAreTheNewestThreeOldestFirst) {
  EXPECT_EQ(last_host_lines({"a", "b", "c", "d"}), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(last_host_lines({"a"}), (std::vector<std::string>{"a"}));
}

TEST(LinkProbePicture, BandsBlocksAndAWrappingMovingBand) {
  std::vector<std::uint8_t> p;
  const std::uint32_t w = 100, h = 48;
  const auto grey = [&](std::uint32_t col, std::uint32_t row) {
    const std::uint8_t* px = p.data() + (std::size_t{row} * w + col) * 4;
    EXPECT_TRUE(px[0] == px[1] && px[1] == px[2]);
    EXPECT_EQ(px[3], 248);  // alpha is never painted
    return px[0];
  };
  draw_probe_picture(p, w, h, 5);  // the band starts at 85 and wraps to column 4
  ASSERT_EQ(p.size(), std::size_t{w} * h * 4);
  EXPECT_EQ(grey(50, 0), 60);   // title band: rows 0..2
  EXPECT_EQ(grey(50, 2), 60);
  EXPECT_EQ(grey(50, 3), 248);
  EXPECT_EQ(grey(4, 2), 90);    // the first text block (columns 4..47, rows 2..10) covers the band
  EXPECT_EQ(grey(4, 10), 90);
  EXPECT_EQ(grey(47, 10), 90);  // 4 + 43
  EXPECT_EQ(grey(48, 10), 248);
  EXPECT_EQ(grey(4, 11), 248);  // rows 2..10 of line 0: 9 rows
  // Moving band: rows 40..45 (48 - 32/4 = 40, 6 rows), 20 columns from 85, wrapping.
  for (std::uint32_t col : {85u, 99u, 0u, 4u}) EXPECT_EQ(grey(col, 40), 120) << col;
  EXPECT_EQ(grey(84, 40), 248);
  EXPECT_EQ(grey(5, 40), 248);
  EXPECT_EQ(grey(85, 45), 120);
  EXPECT_EQ(grey(85, 46), 248);
  EXPECT_EQ(grey(85, 39), 248);

  draw_probe_picture(p, 0, 360, 1);
  EXPECT_TRUE(p.empty());
}

ProbeRun passing_run() {
  ProbeRun run;
  run.width = 640;
  run.height = 360;
  run.frames_sent = 200;
  run.feeding_seconds = 7.0;
  run.report = {150, "640033"};
  run.replies = 2;
  run.transcript = "[host] the app is sending, profile-level-id=640033\n[stats] framesWritten=150";
  return run;
}

TEST(LinkProbeReport, ReadsTheCountAndProfileAndStopsWaitingWhenNearlyAllArrived) {
  ProbeReport r;
  scan_probe_report({"[host] the app is sending, profile-level-id= 640033 ", "[stats] framesWritten=150 bytes=9"}, r);
  EXPECT_EQ(r.profile, "640033");
  EXPECT_EQ(r.frames_written, 150u);
  EXPECT_FALSE(probe_report_complete(r, 200));
  scan_probe_report({"[stats] framesWritten=+190", "[stats] framesWritten=lots"}, r);  // a bad word leaves it
  EXPECT_EQ(r.frames_written, 190u);
  EXPECT_TRUE(probe_report_complete(r, 200));
  EXPECT_FALSE(probe_report_complete(ProbeReport{190, std::nullopt}, 200));  // no profile yet
  EXPECT_TRUE(probe_report_complete(ProbeReport{std::nullopt, "64"}, 9));   // fewer than 10 sent
}

TEST(LinkProbeVerdict, FailuresInTheirOrderAndThePassText) {
  EXPECT_EQ(probe_verdict(passing_run()),
            "PASS — 640×360: sent 200 frames in 7.0s (28.6 fps); the host's first 5 s report wrote 150; "
            "profile-level-id=640033; replies from the host: 2");

  struct Case {
    std::function<void(ProbeRun&)> change;
    std::string starts;
  };
  const std::vector<Case> cases{
      {[](ProbeRun& r) { r.transcript += "\npacketize failed: x\nfirst app line rejected"; r.host_ended = true; },
       "the host could not packetize our samples:\n[host]"},
      {[](ProbeRun& r) { r.transcript += "\nfirst app line rejected"; }, "the host rejected our first frame line:\n"},
      {[](ProbeRun& r) { r.report.profile.reset(); }, "the host never named a profile:\n"},
      {[](ProbeRun& r) { r.report.profile = "42c01f"; },
       "the host read profile-level-id=42c01f, which is not the pinned High profile (64…)"},
      {[](ProbeRun& r) { r.report.profile = "6"; }, "the host read profile-level-id=6, which"},
      {[](ProbeRun& r) { r.report.frames_written.reset(); }, "the host never reported a frame count:\n"},
      {[](ProbeRun& r) { r.report.frames_written = 0; }, "the host received a line but wrote no frame:\n"},
      {[](ProbeRun& r) { r.host_ended = true; }, "the host exited during the run (is a signal server listening?"},
  };
  for (const auto& c : cases) {
    ProbeRun run = passing_run();
    c.change(run);
    const auto v = probe_verdict(run);
    ASSERT_FALSE(v) << c.starts;
    EXPECT_THAT(v.error(), StartsWith(c.starts));
  }
}

class LinkProbeFolder : public win::test::StandInTest {
 protected:
  static std::string refusal(const std::filesystem::path& folder) {
    const auto made = make_probe_folder(folder);
    return made ? std::string("made") : made.error();
  }
};

TEST_F(LinkProbeFolder, MadeOwnerOnlyAndRefusedWhenSomethingElseHasTheName) {
  const auto folder = root_ / "tmp" / "mw-link-probe-7";
  ASSERT_TRUE(make_probe_folder(folder));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(make_probe_folder(folder));  // our own, from an earlier run

  const auto elsewhere = root_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const auto link = root_ / "tmp" / "mw-link-probe-8";
  std::filesystem::create_directory_symlink(elsewhere, link);
  EXPECT_THAT(refusal(link), HasSubstr("is a link"));

  const auto file = root_ / "tmp" / "mw-link-probe-9";
  std::ofstream(file) << "x";
  EXPECT_THAT(refusal(file), HasSubstr("is not a folder"));

  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  const auto theirs = root_ / "tmp" / "mw-link-probe-10";
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
  EXPECT_THAT(refusal(theirs), HasSubstr("belongs to another user"));
}

class LinkProbeRun : public win::test::StandInTest {
 protected:
  LinkProbeServices services() {
    LinkProbeServices s;
    s.environment = [](std::string_view) { return std::nullopt; };
    s.out = [this](std::string_view l) { out.emplace_back(l); };
    s.err = [](std::string_view) {};
    s.temp_folder = root_ / "tmp";
    return s;
  }
  std::vector<std::string> out;
};

TEST_F(LinkProbeRun, AFolderIsNoHost) {
  EXPECT_EQ(run_link_probe(root_, services()), std::unexpected("no host binary at " + root_.string()));
  EXPECT_FALSE(std::filesystem::exists(root_ / "tmp"));  // nothing made before the check
}

TEST_F(LinkProbeRun, AHostThatListensOnNothingFailsAtTheBridgeAndIsEchoed) {
  const auto script = root_ / "host.sh";
  std::ofstream(script) << "#!/bin/sh\n"
                           "for a; do printf '[%s]' \"$a\"; done; echo\n"
                           "echo \"[host] no code yet: waiting on $2\"\n"
                           "exec sleep 30\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto s = services();
  s.environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "MYRTLEWAVE_LINK_SIGNAL") return "";  // set but empty: passed on as it is
    return std::nullopt;
  };
  const auto verdict = run_link_probe(script, s);
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(), format_bridge_error("Connection refused"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_THAT(out[0], HasSubstr("[--signal][]"));
  EXPECT_THAT(out[0], HasSubstr("[--ice-addr][127.0.0.1]"));
  EXPECT_THAT(out[0], HasSubstr("[--state-dir][" + (root_ / "tmp" / "mw-link-probe-").string()));
  EXPECT_THAT(out[1], StartsWith("  host: [host] no code yet: waiting on "));
}

}  // namespace
}  // namespace mw::app
