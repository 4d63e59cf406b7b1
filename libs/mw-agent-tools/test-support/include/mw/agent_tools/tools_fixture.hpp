// A scratch machine for the tools: a home folder with a shared folder, protected folders with
// sentinels, application-data folders and an outside folder, all under one temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mw/agent_tools/host.hpp"
#include "mw/base/json.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::agent_tools::test {

namespace fs = std::filesystem;

inline constexpr std::string_view kSentinel = "SENTINEL-outside-the-roots";

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ToolsTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    std::string templ = (fs::temp_directory_path() / "mw-tools-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    top_ = fs::canonical(templ);
    home_ = top_ / "home";
    shared_ = home_ / "Shared";
    outside_ = top_ / "outside";
    fs::create_directories(shared_ / "sub");
    fs::create_directories(home_ / "Shared2");
    write_text(shared_ / "a.txt", "alpha\n");
    write_text(shared_ / "sub" / "c.txt", "gamma\n");
    write_text(home_ / "Shared2" / "b.txt", kSentinel);
    write_text(outside_ / "secret.txt", kSentinel);
    write_text(home_ / ".ssh" / "id", kSentinel);
    write_text(home_ / ".git-credentials", kSentinel);
    write_text(home_ / "AppData" / "x.txt", kSentinel);
    write_text(top_ / "appdata" / "Myrtlewave" / "tokens.json", kSentinel);
    write_text(top_ / "localappdata" / "log.txt", kSentinel);
    write_text(root_ / "hive.json", kSentinel);
    for (auto [name, value] : {std::pair{"USERPROFILE", home_.string()}, {"HOME", home_.string()},
                                {"APPDATA", (top_ / "appdata").string()},
                                {"LOCALAPPDATA", (top_ / "localappdata").string()},
                                {"XDG_DATA_HOME", (home_ / ".local" / "share").string()}})
      win::testing::set_environment_override(name, value);
    win::testing::set_environment_override("MYRTLEWAVE_SHARED_ROOTS", std::nullopt);
  }
  void TearDown() override {
    fs::remove_all(top_);
    StandInTest::TearDown();
  }

  // One approved call of `id` with `args` over `roots` (the shared folder when none given).
  ToolResult call(std::string_view id, std::string args, std::vector<std::string> roots = {},
                  std::optional<std::vector<std::string>> extra = std::nullopt) {
    protocol::AgentToolInvoke invoke;
    invoke.call_id = "c1";
    invoke.id = std::string(id);
    invoke.args = std::move(args);
    invoke.granted = std::vector<std::string>{std::string(id)};
    invoke.extra_roots = std::move(extra);
    if (roots.empty()) roots.push_back(shared_.string());
    return run_tool_call(invoke, roots);
  }
  // The args object {"path": p} (and more members as JSON text after it).
  static std::string path_args(const std::string& p, std::string_view more = {}) {
    json::Writer w;
    w.begin_object();
    w.key("path");
    w.string(p);
    w.end_object();
    std::string text = std::move(w).text();
    if (!more.empty()) text.insert(text.size() - 1, "," + std::string(more));
    return text;
  }

  fs::path top_, home_, shared_, outside_;
};

}  // namespace mw::agent_tools::test
