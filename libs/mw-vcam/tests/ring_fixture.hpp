// A private ProgramData folder per test, so rings never touch the real one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mw/win/testing.hpp"

namespace mw::vcam::test {

class RingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() / ("mw-vcam-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) root_ = candidate;
    }
    ASSERT_FALSE(root_.empty());
    program_data_ = root_ / "ProgramData";
    win::testing::set_environment_override("ProgramData", program_data_.string());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path folder() const { return program_data_ / "Myrtlewave"; }
  std::filesystem::path ring_file() const { return folder() / "vcam-ring.bin"; }

  static std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  win::testing::ScopedReset stand_in_;  // ends the ProgramData override
  std::filesystem::path root_, program_data_;
};

}  // namespace mw::vcam::test
