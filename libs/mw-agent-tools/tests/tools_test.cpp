// The reading, changing and search tools on a scratch shared folder.
#include <sys/stat.h>

#include <fmt/format.h>

#include "mw/agent_tools/search.hpp"
#include "mw/base/text.hpp"
#include "mw/agent_tools/tools_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::agent_tools::test {
namespace {

// The lines of a search's answer, sorted: the walk's order is the file system's.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class Tools : public ToolsTest {
 protected:
  std::string p(std::string_view name) const { return (shared_ / name).string(); }
};

TEST_F(Tools, ReadingLimitsCountBytes) {
  const std::string big(262144, 'a');
  write_text(shared_ / "exact.txt", big);
  write_text(shared_ / "over.txt", big + "b");
  write_text(shared_ / "split.txt", std::string(262143, 'a') + "\u00e9");  // é straddles the limit
  write_text(shared_ / "utf16.txt", std::string("\xff\xfe" "a\0", 4));
  write_text(shared_ / "bin.dat", "\xff" + big);
  write_text(shared_ / "empty.txt", "");
  write_text(shared_ / "NOTE.TXT", "upper");
  write_text(shared_ / ".txt", "dot");
  write_text(shared_ / "old.doc", "doc");
  fs::create_directories(shared_ / "folder.pdf");
  struct Case {
    std::string tool, file;
    std::optional<std::size_t> size;
    bool truncated;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"readFile", "exact.txt", 262144, false, {}},
      {"readFile", "over.txt", 262144, true, {}},
      {"readFile", "split.txt", 262143, true, {}},
      {"readFile", "utf16.txt", {}, false, "binary file, not read"},
      {"readFile", "bin.dat", 0, true, {}},
      {"readFile", "empty.txt", 0, false, {}},
      {"readFile", "sub", {}, false, "not a regular file"},
      {"readFile", "missing.txt", {}, false, "could not read file"},
      {"readDocument", "NOTE.TXT", 5, false, {}},
      {"readDocument", ".txt", {}, false, "cannot read this format yet"},
      {"readDocument", "old.doc", {}, false, "cannot read this format yet"},
      {"readDocument", "folder.pdf", {}, false, "not a regular file"},
  };
  for (const auto& c : cases) {
    const auto r = call(c.tool, path_args(p(c.file)));
    EXPECT_EQ(r.error, c.error) << c.file;
    if (c.size) {
      EXPECT_EQ(r.output.value_or("-").size(), *c.size) << c.file;
      EXPECT_EQ(r.truncated, c.truncated) << c.file;
    }
  }
}

TEST_F(Tools, ListingStopsAtFiveHundredNames) {
  for (int i = 0; i < 500; ++i) write_text(shared_ / "many" / fmt::format("f{}", i), "");
  auto r = call("listDir", path_args(p("many")));
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(std::count(r.output->begin(), r.output->end(), '\n'), 499);
  write_text(shared_ / "many" / "f500", "");
  r = call("listDir", path_args(p("many")));
  EXPECT_TRUE(r.truncated);
  EXPECT_TRUE(r.output->ends_with("\n\u2026 (more)"));
  EXPECT_EQ(std::count(r.output->begin(), r.output->end(), '\n'), 500);
  EXPECT_EQ(call("listDir", path_args(p("a.txt"))).error, "listDir: could not read that folder");
}

TEST_F(Tools, ClipboardText) {
  EXPECT_EQ(call("readClipboard", "{}").error, "no text on the clipboard");
  win::testing::put_clipboard_text(u"");
  EXPECT_EQ(call("readClipboard", "{}").output, "");
  win::testing::put_clipboard_text(std::u16string(65536, u'x') + u"\u00e9");
  const auto r = call("readClipboard", "{}");
  EXPECT_EQ(r.output->size(), 65536u);
  EXPECT_TRUE(r.truncated);
}

TEST_F(Tools, ChangingToolsAnswerWithTheirTexts) {
  const std::string exists =
      "writeFile: a file already exists at that path. To add to it use appendFile; to replace it pass "
      "\"replace\": true (the user must approve); otherwise choose a new name";
  const std::string moved_exists =
      "moveFile: a file already exists at the destination; only pass overwrite=true after the user approves";
  struct Case {
    std::string tool, args;
    std::string want;  // the output, or the error
  };
  const auto P = [&](std::string_view name, std::string_view more = {}) { return path_args(p(name), more); };
  const std::vector<Case> cases = {
      {"writeFile", P("a.txt", R"("text":"new")"), exists},
      {"writeFile", P("a.txt", R"("text":"new","replace":"true")"), exists},
      {"writeFile", P("a.txt", R"("text":"new","replace":true)"),
       "Replaced " + p("a.txt") + " (3 bytes). To add more text to this file, call appendFile."},
      {"writeFile", P("w.txt", R"("text":"")"), "writeFile: text is empty"},
      {"writeFile", P("w.txt"), "writeFile: invalid args (path and text)"},
      {"writeFile", P("sub", R"("text":"x")"), "writeFile: path is a directory"},
      {"writeFile", path_args("/nowhere/x", fmt::format(R"("text":"{}")", std::string(262145, 'x'))),
       "writeFile: text is larger than 262144 bytes"},
      {"writeFile", P("big.txt", fmt::format(R"("text":"{}")", std::string(262144, 'x'))),
       "Created " + p("big.txt") + " (262144 bytes). To add more text to this file, call appendFile."},
      {"appendFile", P("log.txt", R"("text":"one")"), "Appended 3 bytes to " + p("log.txt") + "."},
      {"appendFile", P("log.txt", R"("text":"two")"), "Appended 3 bytes to " + p("log.txt") + "."},
      {"appendFile", P("sub", R"("text":"x")"), "appendFile: path is a directory"},
      {"makeDir", P("d"), "Created folder " + p("d")},
      {"makeDir", P("d"), "Folder already exists: " + p("d")},
      {"makeDir", P("a.txt"), "makeDir: a file already exists at that path; choose a folder path"},
      {"moveFile", R"({"from":")" + p("log.txt") + R"(","to":")" + p("a.txt") + R"("})", moved_exists},
      {"moveFile", R"({"from":")" + p("missing") + R"(","to":")" + p("m2") + R"("})", "moveFile: could not move that file"},
      {"moveFile", R"({"from":")" + p("sub") + R"(","to":")" + p("m2") + R"("})", "moveFile: only a regular file can be moved"},
      {"moveFile", R"({"from":")" + p("log.txt") + R"(","to":")" + p("a.txt") + R"(","overwrite":true})",
       "Moved " + p("log.txt") + " to " + p("a.txt")},
      {"moveFile", R"({"from":1,"to":"x"})", "moveFile: invalid args (from and to)"},
      {"deleteFile", P("sub"), "deleteFile: path is a directory \u2014 this tool deletes one file, not a folder"},
      {"deleteFile", P("gone.txt"), "deleteFile: could not move the file to the Recycle Bin"},
      {"deleteFile", P("big.txt"), "Deleted " + p("big.txt") + " (moved to the Recycle Bin)"},
      {"openURL", R"({"url":"  https://example.test/a  "})", "Opened https://example.test/a"},
      {"openURL", R"({"url":"HTTP://example.test"})", "openURL: only http and https links can be opened"},
      {"openURL", R"({"url":"   "})", "openURL: invalid args (url)"},
      {"openURL", fmt::format(R"({{"url":"http://{}"}})", std::string(2042, 'a')), "openURL: url is too long"},
  };
  for (const auto& c : cases) {
    const auto r = call(c.tool, c.args);
    EXPECT_EQ(r.ok ? *r.output : *r.error, c.want) << c.tool << " " << c.args.substr(0, 120);
  }
  EXPECT_EQ(read_text(shared_ / "a.txt"), "onetwo");
  EXPECT_FALSE(fs::exists(shared_ / "big.txt"));
  EXPECT_TRUE(fs::exists(home_ / ".local/share/Trash/files/big.txt"));
  EXPECT_NE(read_text(home_ / ".local/share/Trash/info/big.txt.trashinfo").find("Path=" + p("big.txt")),
            std::string::npos);
  const auto opened = win::testing::shell_execute_calls();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].file, u"https://example.test/a");
  EXPECT_EQ(opened[0].verb, u"open");
  EXPECT_TRUE(call("openURL", fmt::format(R"({{"url":"http://{}"}})", std::string(2041, 'a'))).ok);  // 2048 bytes
}

TEST_F(Tools, ReplacingAFileKeepsItsModeAndAFailedTrashLeavesTheFile) {
  ::chmod((shared_ / "a.txt").c_str(), 0600);
  ASSERT_TRUE(call("writeFile", path_args(p("a.txt"), R"("text":"B","replace":true)")).ok);
  struct stat st{};
  ::stat((shared_ / "a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_text(shared_ / "a.txt"), "B");
  win::testing::fail_call("sh_file_operation", win::error_access_denied);
  EXPECT_EQ(call("deleteFile", path_args(p("a.txt"))).error, "deleteFile: could not move the file to the Recycle Bin");
  EXPECT_TRUE(fs::exists(shared_ / "a.txt"));
}

// A move between two file systems copies beside the destination and then removes the source.
TEST_F(Tools, MoveAcrossFileSystemsCopiesThenRemoves) {
  struct stat a{}, b{};
  if (::stat("/dev/shm", &b) != 0 || ::stat(shared_.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string templ = "/dev/shm/mw-tools-XXXXXX";
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path other = templ;
  write_text(shared_ / "m.txt", "moving");
  ::chmod((shared_ / "m.txt").c_str(), 0604);
  const auto r = call("moveFile", R"({"from":")" + p("m.txt") + R"(","to":")" + (other / "m.txt").string() + R"("})",
                      {shared_.string(), other.string()});
  EXPECT_EQ(r.output, "Moved " + p("m.txt") + " to " + (other / "m.txt").string());
  EXPECT_FALSE(fs::exists(shared_ / "m.txt"));
  EXPECT_EQ(read_text(other / "m.txt"), "moving");
  ::stat((other / "m.txt").c_str(), &a);
  EXPECT_EQ(a.st_mode & 0777, 0604u);
  fs::remove_all(other);
}

// glob_match against the plain recursive definition.
bool reference_glob(std::u32string_view p, std::u32string_view n) {
  if (p.empty()) return n.empty();
  if (p[0] == U'*') {
    for (std::size_t k = n.size() + 1; k-- > 0;) {
      if (reference_glob(p.substr(1), n.substr(n.size() - k))) return true;
    }
    return false;
  }
  if (n.empty()) return false;
  return (p[0] == U'?' || p[0] == n[0]) && reference_glob(p.substr(1), n.substr(1));
}

TEST(Glob, AgreesWithTheRecursiveDefinition) {
  const std::vector<std::string> patterns = {"", "*", "?", "a?c", "*.md", "a*b*c", "**", "*a*", "?*?", "\u00e9*", "*x"};
  const std::vector<std::string> names = {"", "a", "abc", "ac", "x.md", "aXbYc", "abcabc", "\u00e9t\u00e9", "xx", "ab"};
  for (const auto& pat : patterns) {
    for (const auto& name : names) {
      std::u32string up, un;
      for (std::size_t i = 0; i < pat.size();) { auto s = decode_utf8(pat, i); up += s.code_point; i += s.length; }
      for (std::size_t i = 0; i < name.size();) { auto s = decode_utf8(name, i); un += s.code_point; i += s.length; }
      EXPECT_EQ(glob_match(pat, name), reference_glob(up, un)) << pat << " / " << name;
    }
  }
  std::string stars;
  for (int i = 0; i < 40; ++i) stars += "*a";
  EXPECT_FALSE(glob_match(stars + "b", std::string(200, 'a')));  // returns at once, no blow-up
  EXPECT_TRUE(glob_match("*.md", "notes.md"));
}

TEST_F(Tools, SearchFindsLinesAndStaysInside) {
  write_text(shared_ / "notes.MD", "Hello World\r\nsecond\nhello again");
  write_text(shared_ / "sub" / "deep.txt", std::string(500, 'h') + "ello");
  write_text(shared_ / ".hidden" / "h.txt", "hello");
  write_text(shared_ / "bad.txt", "hello \xff");
  write_text(shared_ / "edge.txt", std::string(2097152 - 5, ' ') + "hello");
  write_text(shared_ / "over.txt", std::string(2097152 - 4, ' ') + "hello");
  fs::create_symlink(outside_, shared_ / "link");
  write_text(outside_ / "o.txt", "hello");
  const auto r = call("searchFiles", R"({"query":"HELLO"})");
  ASSERT_TRUE(r.ok);
  const auto lines = sorted_lines(*r.output);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       p("edge.txt") + ":1: " + std::string(300, ' '),
                       p("notes.MD") + ":1: Hello World\r",
                       p("notes.MD") + ":3: hello again",
                       p("sub/deep.txt") + ":1: " + std::string(300, 'h'),
                   }));
  EXPECT_EQ(call("searchFiles", R"({"query":"hello","glob":"*.md"})").output->find("deep"), std::string::npos);
  EXPECT_EQ(call("searchFiles", R"({"query":"hello","glob":""})").output,
            "No matches for \"hello\" under " + shared_.string());
  EXPECT_EQ(call("searchFiles", R"({"query":"  "})").error, "searchFiles: invalid args (query)");
  EXPECT_EQ(call("searchFiles", path_args(p("a.txt"), R"("query":"a")")).error, "searchFiles: path is not a directory");
  EXPECT_EQ(call("searchFiles", R"({"query":"o wor"})").output, p("notes.MD") + ":1: Hello World\r");
}

// Letters outside ASCII whose lower case is an ASCII letter (the Kelvin sign, the dotted capital
// I) still match, while other text beside them is searched the fast way.
TEST_F(Tools, SearchLowerCasesTheWholeOfUnicode) {
  write_text(shared_ / "kelvin.txt", "300 \u212A\nnothing");
  write_text(shared_ / "cafe.txt", "Caf\u00c9 K\u00e9\n");
  const auto r = call("searchFiles", R"({"query":"k"})");
  const auto lines = sorted_lines(*r.output);
  EXPECT_EQ(lines, (std::vector<std::string>{p("cafe.txt") + ":1: Caf\u00c9 K\u00e9", p("kelvin.txt") + ":1: 300 \u212A"}));
  EXPECT_EQ(call("searchFiles", R"({"query":"\u00e9 k"})").output, p("cafe.txt") + ":1: Caf\u00c9 K\u00e9");
}

TEST_F(Tools, SearchStopsAtTwoHundredMatches) {
  std::string many;
  for (int i = 0; i < 250; ++i) many += "match\n";
  write_text(shared_ / "many.txt", many);
  const auto r = call("searchFiles", R"({"query":"match"})");
  EXPECT_EQ(std::count(r.output->begin(), r.output->end(), '\n'), 199);
  EXPECT_FALSE(r.truncated);
  protocol::AgentToolInvoke invoke;
  invoke.call_id = "s";
  invoke.id = "searchFiles";
  invoke.args = R"({"query":"x"})";
  invoke.granted = std::vector<std::string>{"searchFiles"};
  EXPECT_EQ(dispatch_tool(invoke, {}, {shared_.string()}, {}).error, "searchFiles: no shared folder");
}

}  // namespace
}  // namespace mw::agent_tools::test
