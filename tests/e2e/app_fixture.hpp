// The main program as a whole process, against the phone simulator, inside a network namespace
// that has only loopback: its multicast advertisement and browsing cannot leave the machine.
// Its per-user folders and the stand-in root all point into the test's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace mw::e2e {

// A file of one JSON value a line, such as the stand-in's desktop-log.jsonl.
inline std::vector<nlohmann::json> read_jsonl(const std::filesystem::path& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns.ok()) GTEST_SKIP() << "no loopback-only network namespace here:\n" << ns.why_not();
  }

  std::filesystem::path folder(std::string_view name) const { return std::filesystem::path(home.path()) / name; }
  // The stand-in root (MW_WIN_ROOT): registry, clipboard, desktop.json and desktop-log.jsonl.
  std::filesystem::path stand_in_root() const { return folder("MW_WIN_ROOT"); }

  Child::Env app_env() const {
    Child::Env env;
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "ProgramData", "MW_WIN_ROOT", "HOME", "TEMP", "USERPROFILE"})
      env[v] = folder(v).string();
    env["USERNAME"] = "tester";
    env["XDG_CONFIG_HOME"] = folder("xdg").string();
    keep_remote_reach_on_loopback(env);
    return env;
  }
  std::unique_ptr<Child> start_app(std::vector<std::string> args, Child::Env extra = {}) const {
    args.insert(args.begin(), program_path("myrtlewave"));
    Child::Env env = app_env();
    for (auto& [name, value] : extra) env[name] = std::move(value);
    return std::make_unique<Child>(ns.wrap(std::move(args)), env);
  }
  std::unique_ptr<Child> start_phone(std::vector<std::string> args) const {
    args.insert(args.begin(), program_path("phone-sim"));
    return std::make_unique<Child>(ns.wrap(std::move(args)));
  }
  std::filesystem::path log_path() const { return folder("LOCALAPPDATA") / "Myrtlewave" / "Myrtlewave.log"; }

  // The mirror thread's statistics and fallback lines: it runs until the shutdown stops it.
  static bool is_mirror_thread_line(std::string_view line) {
    return line.starts_with("  [mirror] ") || line.starts_with("  NO frames ");
  }

  // Quits through `how` and checks the shutdown: an empty line, "Shutting down…", status 0.
  static void expect_clean_shutdown(Child& app, const std::function<void()>& how) {
    const auto before = app.lines(Stream::Out).size();
    how();
    const auto i = app.find(Stream::Out, "Shutting down…", before);
    ASSERT_TRUE(i) << app.transcript();
    EXPECT_EQ(app.lines(Stream::Out)[*i], "Shutting down…");
    ASSERT_GT(*i, 0u);
    EXPECT_EQ(app.lines(Stream::Out)[*i - 1], "") << app.transcript();
    EXPECT_EQ(app.wait_exit(), 0) << app.transcript();
    // What follows it comes in the shutdown's order: the rendezvous line, then the camera's.
    const auto out = app.lines(Stream::Out);
    std::size_t step = 0;
    for (std::size_t k = *i + 1; k < out.size(); ++k) {
      // The registration, relay and mirror threads print on their own schedule.
      if (out[k].starts_with("[relay] ") || out[k].starts_with("[rendezvous] ") || is_mirror_thread_line(out[k]))
        continue;
      const std::array<std::string_view, 2> order{"  rendezvous: ", "  vcam: stopping (published "};
      while (step < order.size() && !out[k].starts_with(order[step])) ++step;
      EXPECT_LT(step, order.size()) << "out of order after the shutdown line: " << out[k] << "\n"
                                    << app.transcript();
      ++step;
    }
  }

  LoopbackNamespace ns;
  TempDir home;
};

}  // namespace mw::e2e
