#include "mw/link/settings.hpp"

#include <gtest/gtest.h>

#include <map>

namespace mw::link {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(RoomSettings, DefaultsAndTheirLines) {
  const AdaptSettings s = read_adapt_settings(env_of({}));
  EXPECT_EQ(s, AdaptSettings{});
  EXPECT_EQ(adapt_settings_line(s), "[adapt] window=2s drop>=5.0% pli>=6 bad=2 recover=5 settle=2");
  EXPECT_EQ(queue_depth_line(s), "[adapt] viewer queue depth=2 frame(s)");
  EXPECT_EQ(pressure_line(s), std::nullopt);
}

TEST(RoomSettings, BoundsShowInTheAdaptLine) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string adapt_line;
    std::uint64_t queue_depth;
  };
  const Case cases[] = {
      {{{"MYRTLEWAVE_LINK_ADAPT_WINDOW_MS", " 50 "}},
       "[adapt] window=100ms drop>=5.0% pli>=6 bad=2 recover=5 settle=2", 2},
      {{{"MYRTLEWAVE_LINK_ADAPT_WINDOW_MS", "+90000"}},
       "[adapt] window=60s drop>=5.0% pli>=6 bad=2 recover=5 settle=2", 2},
      {{{"MYRTLEWAVE_LINK_ADAPT_WINDOW_MS", "-5"}}, "[adapt] window=2s drop>=5.0% pli>=6 bad=2 recover=5 settle=2", 2},
      {{{"MYRTLEWAVE_LINK_ADAPT_WINDOW_MS", "1500"}, {"MYRTLEWAVE_LINK_ADAPT_DROP_PCT", "0"}},
       "[adapt] window=1.5s drop>=0.1% pli>=6 bad=2 recover=5 settle=2", 2},
      {{{"MYRTLEWAVE_LINK_ADAPT_DROP_PCT", "NaN"}, {"MYRTLEWAVE_LINK_ADAPT_PLI", "0"}},
       "[adapt] window=2s drop>=5.0% pli>=0 bad=2 recover=5 settle=2", 2},
      {{{"MYRTLEWAVE_LINK_ADAPT_DROP_PCT", "250"}, {"MYRTLEWAVE_LINK_ADAPT_BAD", "0"},
        {"MYRTLEWAVE_LINK_ADAPT_RECOVER", "1000"}, {"MYRTLEWAVE_LINK_ADAPT_SETTLE", "0"},
        {"MYRTLEWAVE_LINK_QUEUE_DEPTH", "0"}},
       "[adapt] window=2s drop>=100.0% pli>=6 bad=1 recover=100 settle=0", 1},
      {{{"MYRTLEWAVE_LINK_ADAPT_DROP_PCT", "12.34"}, {"MYRTLEWAVE_LINK_ADAPT_SETTLE", "101"},
        {"MYRTLEWAVE_LINK_ADAPT_BAD", "18446744073709551615"}, {"MYRTLEWAVE_LINK_QUEUE_DEPTH", "64"}},
       "[adapt] window=2s drop>=12.3% pli>=6 bad=100 recover=5 settle=100", 8},
  };
  for (const auto& c : cases) {
    const AdaptSettings s = read_adapt_settings(env_of(c.env));
    EXPECT_EQ(adapt_settings_line(s), c.adapt_line);
    EXPECT_EQ(s.queue_depth, c.queue_depth) << c.adapt_line;
  }
}

TEST(RoomSettings, PressureLine) {
  const AdaptSettings only_every = read_adapt_settings(env_of({{"MYRTLEWAVE_LINK_DROP_EVERY", "30"}}));
  EXPECT_EQ(pressure_line(only_every),
            "[pressure] dropping one frame in 30 for the rest of the run after the first viewer attaches "
            "(+no delay)");
  const AdaptSettings all = read_adapt_settings(env_of({{"MYRTLEWAVE_LINK_DROP_EVERY", "3"},
                                                        {"MYRTLEWAVE_LINK_DROP_FOR_MS", "2500"},
                                                        {"MYRTLEWAVE_LINK_DROP_AFTER_MS", "250"}}));
  EXPECT_EQ(all.drop_for, HostDuration::from_millis(2500));
  EXPECT_EQ(pressure_line(all),
            "[pressure] dropping one frame in 3 for 2.5s after the first viewer attaches (+250ms delay)");
}

TEST(RoomSettings, DurationNotation) {
  struct Case {
    HostDuration d;
    std::string want;
  };
  const Case cases[] = {
      {HostDuration::from_millis(2000), "2s"},
      {HostDuration::from_millis(1500), "1.5s"},
      {HostDuration::from_millis(100), "100ms"},
      {HostDuration::from_millis(60001), "60.001s"},
      {{0, 1'500'000}, "1.5ms"},
      {{0, 2'500}, "2.5µs"},
      {{0, 7}, "7ns"},
      {{0, 0}, "0ns"},
      {HostDuration::from_millis(18446744073709551615u), "18446744073709551.615s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.d), c.want);
  EXPECT_EQ(HostDuration::from_millis(1500).to_chrono(), std::chrono::milliseconds(1500));
  EXPECT_EQ(HostDuration::from_millis(18446744073709551615u).to_chrono(), std::chrono::nanoseconds::max());
}

TEST(RoomSettings, StartUpLines) {
  EXPECT_EQ(no_code_yet_line(9300),
            "[host] no code yet: app 还没在送流 (waiting for the encoder on 127.0.0.1:9300)");
  EXPECT_EQ(app_is_sending_line("42e01f"), "[host] the app is sending, profile-level-id=42e01f");
  EXPECT_EQ(page_on_line(8798), "[host] page on http://127.0.0.1:8798/");
  EXPECT_EQ(cred_startup_line("h-1", 2, 0, "/s/credentials.json"),
            "[cred] identity=h-1 remembered=2 revoked=0 store=/s/credentials.json");
  EXPECT_EQ(input_mode_line(true),
            "[host] input: view-only requested (the page will be told to watch, not drive)");
  EXPECT_EQ(input_mode_line(false), "[host] input: control requested (the page may click, type and scroll)");
  EXPECT_EQ(command_summary_line(),
            "[ctl] commands on stdin: list | allow <id> | deny <id> | kick <id> | creds | revoke <n> | "
            "quality clear|auto|smooth");
  EXPECT_EQ(code_line("123456"), "code=123456");
  EXPECT_EQ(open_page_line(8798, "123456"),
            "[host] open http://127.0.0.1:8798/?code=123456 (or type the code there)");
  EXPECT_EQ(cannot_serve_page_message(8798), "cannot serve the page on 127.0.0.1:8798");
  EXPECT_EQ(cannot_listen_for_app_message(9300), "cannot listen for the app on 127.0.0.1:9300");
}

TEST(RoomSettings, TextFromTheSignallingServiceIsEscaped) {
  EXPECT_EQ(turn_received_line("1700000000:room-1", "turn:a:3478,turns:b:5349"),
            "[turn] relay credential received, expires at 1700000000 (unix) urls=turn:a:3478,turns:b:5349");
  EXPECT_EQ(turn_received_line("nocolon", "turn:a"),
            "[turn] relay credential received, expires at nocolon (unix) urls=turn:a");
  // A forged second line must stay on the first.
  EXPECT_EQ(code_line("1\ncode=666666"), "code=1\\x0Acode=666666");
  EXPECT_EQ(open_page_line(1, "1\r\n"), "[host] open http://127.0.0.1:1/?code=1\\x0D\\x0A (or type the code there)");
}

}  // namespace
}  // namespace mw::link
