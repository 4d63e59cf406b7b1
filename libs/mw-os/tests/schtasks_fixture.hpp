// A stand-in root with the stand-in `schtasks` first on PATH and a private temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mw/schtasks_sim/records.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/registry.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::os::test {

inline constexpr std::u16string_view kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class SchtasksTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    const char* path = std::getenv("PATH");
    env_.set("PATH", std::string(MW_BINARY_DIR "/tools/schtasks-sim/bin:") + (path ? path : ""));
    temp_ = root_ / "temp";
    std::filesystem::create_directories(temp_);
    win::testing::set_environment_override("TMP", temp_.string());
  }

  // The tool is nowhere to be found.
  void hide_tool() { env_.set("PATH", (root_ / "empty-bin").string()); }

  std::vector<schtasks_sim::Call> calls() const { return schtasks_sim::read_calls(root_); }
  std::vector<std::vector<std::string>> call_args() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : calls()) out.push_back(c.args);
    return out;
  }
  void answer(std::string_view verb, std::uint32_t code, std::string_view err) {
    schtasks_sim::script_answer(root_, verb, code, err);
  }
  void add_task() { schtasks_sim::write_bytes(schtasks_sim::task_file(root_, "Myrtlewave"), "/tr x"); }
  bool task_exists() const { return std::filesystem::exists(schtasks_sim::task_file(root_, "MYRTLEWAVE")); }

  void add_legacy_value() {
    win::testing::set_registry_string(win::hkey_current_user, kRunKey, u"Myrtlewave",
                                      "\"C:\\old\\myrtlewave.exe\"");
  }
  bool legacy_value() const {
    return win::testing::registry_string(win::hkey_current_user, kRunKey, u"Myrtlewave").has_value();
  }

  bool temp_empty() const { return std::filesystem::is_empty(temp_); }

  std::filesystem::path temp_;
};

}  // namespace mw::os::test
