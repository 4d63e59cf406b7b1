#include "mw/app/audio_probes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "mw/app/language.hpp"
#include "mw/loopback/capture.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

class AudioProbesTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    env_.set("APPDATA", (root_ / "AppData").string());  // the speaker probe's mute marker
    set_chinese_ui(false);
  }
  void fixture(std::string_view text) { std::ofstream(root_ / "audio.json") << text; }
  LoopOutput output() {
    return {[this](std::string_view l) { out_.emplace_back(l); }, [this](std::string_view l) { err_.emplace_back(l); }};
  }
  bool printed(std::string_view line) const { return std::ranges::find(out_, line) != out_.end(); }

  std::vector<std::string> out_, err_;
  loopback::CoreAudioVolume volume_;
};

TEST_F(AudioProbesTest, MicrophoneProbe) {
  EXPECT_EQ(vmic_probe(output()), 1);
  fixture(R"({"captureDevices": [{"name": "Myrtlewave Microphone"}]})");
  EXPECT_EQ(vmic_probe(output()), 0);
  EXPECT_EQ(out_, (std::vector<std::string>{
                      "Myrtlewave Microphone capture endpoint not found — the phone's mic is still usable through a "
                      "virtual audio cable (VB-CABLE); see windows/drivers/mw-vmic/README.md.",
                      "Myrtlewave Microphone capture endpoint is present"}));
}

TEST_F(AudioProbesTest, SpeakerProbeVerdicts) {
  struct Case {
    std::string source;  // empty: no default output
    int status;
    std::string verdict;
  };
  const Case cases[] = {
      {R"({"tone": 440})", 0, "OK - this PC can send its system audio to the phone."},
      {R"({"silent": true})", 1, "Received "},
      {R"({"idle": true})", 1, "No audio arrived - the capture started, but the default output device has none."},
      {"", 1, "  HRESULT: 0x80070490"},
  };
  const SpeakerProbeTiming quick{std::chrono::milliseconds(100), std::chrono::milliseconds(300)};
  for (const auto& c : cases) {
    out_.clear();
    fixture(R"({"renderEndpoints": [{"id": "spk", "default": )" + std::string(c.source.empty() ? "false" : "true") +
            R"(, "mixFormat": {"tag": 65534, "channels": 2, "rate": 44100, "bits": 16, "subFormat": "pcm"},
               "source": )" + (c.source.empty() ? std::string("{}") : c.source) + "}]}");
    EXPECT_EQ(speaker_probe(volume_, output(), quick), c.status) << c.source;
    ASSERT_FALSE(out_.empty());
    EXPECT_TRUE(out_.back().starts_with(c.verdict) || printed(c.verdict)) << c.source << ": " << out_.back();
    if (!c.source.empty()) {
      EXPECT_TRUE(printed("  mix format     : I16 44100 Hz, 2 ch")) << c.source;
      EXPECT_TRUE(printed("  endpoint       : spk")) << c.source;
      EXPECT_TRUE(printed("  dropped        : 0 frames")) << c.source;
    } else {
      EXPECT_TRUE(printed("FAILED:  No default audio output device - pick one in Settings > System > Sound, then "
                          "turn the speaker on again"));
    }
  }
}

// A mix format the capture cannot read fails after the start: the HRESULT line is still
// written, with 0 for this kind.
TEST_F(AudioProbesTest, SpeakerProbeUnreadableFormatStillWritesTheCode) {
  fixture(R"({"renderEndpoints": [{"id": "spk", "default": true,
      "mixFormat": {"tag": 65534, "channels": 0, "rate": 44100, "bits": 16, "subFormat": "pcm"},
      "source": {"tone": 440}}]})");
  EXPECT_EQ(speaker_probe(volume_, output(), {std::chrono::milliseconds(50), std::chrono::milliseconds(100)}), 1);
  ASSERT_GE(out_.size(), 2u);
  EXPECT_EQ(out_[out_.size() - 2], "FAILED:  the output device reported 0 channels - pick another default output");
  EXPECT_EQ(out_.back(), "  HRESULT: 0x00000000");
}

TEST_F(AudioProbesTest, StartUpRepairsAVolumeAnEarlierRunLeftMuted) {
  fixture(R"({"renderEndpoints": [{"id": "spk", "default": true, "volume": 0.0005}]})");
  loopback::write_speaker_muted_marker();
  restore_speaker_at_startup(volume_, output());
  EXPECT_EQ(out_, (std::vector<std::string>{"  speaker: restored this PC's volume (a previous run left it muted)"}));
  EXPECT_FLOAT_EQ(*volume_.read(), 1.0f);
  EXPECT_FALSE(std::filesystem::exists(*loopback::speaker_muted_marker_path()));
}

}  // namespace
}  // namespace mw::app
