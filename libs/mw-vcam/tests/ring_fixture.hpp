// A private ProgramData folder per test, so rings never touch the real one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mw/win/testing.hpp"

namespace mw::vcam::test {

class RingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mw-vcam-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    const char* old = ::getenv("ProgramData");
    if (old) saved_ = old;
    program_data_ = root_ / "ProgramData";
    ::setenv("ProgramData", program_data_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("ProgramData", saved_->c_str(), 1);
    else ::unsetenv("ProgramData");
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

  win::testing::ScopedReset stand_in_;
  std::filesystem::path root_, program_data_;
  std::optional<std::string> saved_;
};

}  // namespace mw::vcam::test
