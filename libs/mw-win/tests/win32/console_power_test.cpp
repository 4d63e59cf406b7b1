#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "mw/win/console.hpp"
#include "mw/win/handles.hpp"
#include "mw/win/power.hpp"
#include "test_support.hpp"

namespace mw::win {
namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Console, StandardOutputSetToAFileTakesWhatTheProgramPrints) {
  test::ScratchFolder scratch;
  const auto log = scratch.path() / "console.log";
  std::fflush(stdout);
  const int saved = ::_dup(1);  // the original output, to put back
  ASSERT_GE(saved, 0);
  const HANDLE file = create_file(log, file_append_data, file_share_read | file_share_write | file_share_delete,
                                  nullptr, CreationDisposition::OpenAlways, file_attribute_normal);
  ASSERT_NE(file, invalid_handle_value);
  ASSERT_TRUE(set_std_handle(std_output_handle, file));
  EXPECT_EQ(get_std_handle(std_output_handle), file);
  std::printf("through the runtime\n");
  std::fflush(stdout);
  DWORD written = 0;
  ASSERT_TRUE(write_file(get_std_handle(std_output_handle), "through the handle\n", 19, &written));
  DWORD mode = 0;
  EXPECT_FALSE(get_console_mode(file, &mode));  // a file is no console

  // `saved` stays open: its handle is the standard output's again.
  ASSERT_TRUE(set_std_handle(std_output_handle, reinterpret_cast<HANDLE>(::_get_osfhandle(saved))));
  close_handle(file);
  EXPECT_EQ(file_text(log), "through the runtime\nthrough the handle\n");
  EXPECT_FALSE(set_std_handle(0, file));
  EXPECT_EQ(get_last_error(), error_invalid_parameter);
}

TEST(Power, StatusReadsAndTheExecutionStateReportsWhatWasSet) {
  SYSTEM_POWER_STATUS status{};
  ASSERT_TRUE(get_system_power_status(&status));
  EXPECT_TRUE(status.ACLineStatus == ac_line_offline || status.ACLineStatus == ac_line_online ||
              status.ACLineStatus == ac_line_unknown);
  EXPECT_NE(set_thread_execution_state(es_continuous | es_system_required), 0u);
  const EXECUTION_STATE previous = set_thread_execution_state(es_continuous);
  EXPECT_EQ(previous & (es_continuous | es_system_required), es_continuous | es_system_required);
}

}  // namespace
}  // namespace mw::win
