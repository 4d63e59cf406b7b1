#include "mw/link/viewer_page.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// The served bytes are exactly the page the build wrote beside them (browser tests load that
// file), and the build left no marker behind.
TEST(ViewerPage, EmbedsTheBuiltDocument) {
  std::ifstream file(MW_BINARY_DIR "/programs/mw-link-host/viewer_page.html", std::ios::binary);
  ASSERT_TRUE(file) << "the build writes viewer_page.html";
  std::ostringstream built;
  built << file.rdbuf();
  const std::string_view page = mw::link::viewer_page();
  EXPECT_EQ(page, built.str());
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_EQ(page.find("<!--VIEWER_CORE-->"), std::string_view::npos);
  EXPECT_EQ(page.find("@MW_VIEWER_TURN_PASSWORD@"), std::string_view::npos);
  EXPECT_NE(page.find("function pickLanguage("), std::string_view::npos);
}

}  // namespace
