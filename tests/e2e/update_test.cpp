// Signed updates: only the test build of the program trusts the key made for this build tree.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "update_test_key.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateKey, OnlyTheTestBuildCarriesTheTestKey) {
  const std::string key(kUpdateTestKey.begin(), kUpdateTestKey.end());
  EXPECT_EQ(slurp(program_path("myrtlewave")).find(key), std::string::npos);
  EXPECT_NE(slurp(program_path("myrtlewave-testkey")).find(key), std::string::npos);
}

}  // namespace
}  // namespace mw::e2e
