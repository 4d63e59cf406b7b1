// Folder paths from the dialogs and in the shared list: strict decoding and the shown form.
#include <gtest/gtest.h>

#include "folder_text.hpp"

namespace mw::app {
namespace {

TEST(FolderText, StrictDecoding) {
  struct Case {
    std::u16string in;
    std::string out;  // empty with `error`
    std::string error;
  };
  for (const Case& c : {
           Case{u"", "", ""},
           Case{u"C:\\Users\\Lin\\文档", "C:\\Users\\Lin\\文档", ""},
           Case{u"C:\\😀", "C:\\😀", ""},
           Case{u"C:\\\xD83D", "", "unpaired surrogate 0xD83D at index 3"},
           Case{u"\xDE00x", "", "unpaired surrogate 0xDE00 at index 0"},
           Case{u"a\xD83D" u"b\xDE00", "", "unpaired surrogate 0xD83D at index 1"},
           Case{u"\xDE00\xD83D", "", "unpaired surrogate 0xDE00 at index 0"},  // reversed pair
       }) {
    const auto got = decode_path_utf16(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.out);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(FolderText, DisplayForm) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{R"(\\?\C:\Work)", R"(C:\Work)"},
           Case{R"(\\?\UNC\server\share\x)", R"(\\server\share\x)"},
           Case{R"(\\?\unc\server)", R"(unc\server)"},  // the prefix is matched as written
           Case{R"(\\server\share)", R"(\\server\share)"},
           Case{"/home/lin/\xFFwork", "/home/lin/\xEF\xBF\xBDwork"},
           Case{R"(C:\\?\x)", R"(C:\\?\x)"},  // only at the start
           Case{R"(\\?\)", ""},
       }) {
    EXPECT_EQ(folder_display_text(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace mw::app
