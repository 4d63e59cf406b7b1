// Every way out of the shared folders, tried through the real tools.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "mw/agent_tools/tools_fixture.hpp"

namespace mw::agent_tools::test {
namespace {

struct Row {
  std::string name;
  std::string tool;
  std::string args;
  std::vector<std::string> roots;  // empty: the shared folder
  std::optional<std::vector<std::string>> extra;
  std::string expect;  // "ok", a code, or the failure text
};

class Confinement : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    fs::create_symlink(outside_, shared_ / "out");
    fs::create_symlink(shared_ / "sub", shared_ / "in");
    fs::create_symlink(outside_ / "made.txt", shared_ / "dangle");
    fs::create_directories(top_ / "aws-data");
    write_text(top_ / "aws-data" / "creds", kSentinel);
    fs::create_symlink(top_ / "aws-data", home_ / ".aws");
    write_text(top_ / "other" / ".ssh" / "k", "key in another root");
    ASSERT_EQ(::mkfifo((shared_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((shared_ / "pipe.pdf").c_str(), 0600), 0);
  }
  std::string outcome(const ToolResult& r) {
    if (r.ok) return "ok";
    if (r.code) return *r.code;
    return *r.error;
  }
};

TEST_F(Confinement, PathsOutsideTheRootsOrInProtectedFoldersAreRefused) {
  const std::string s = shared_.string();
  const std::string h = home_.string();
  const std::string t = top_.string();
  const std::vector<Row> rows = {
      {"root itself", "listDir", path_args(s), {}, {}, "ok"},
      {"root with a trailing slash", "listDir", path_args(s + "/"), {}, {}, "ok"},
      {"root given with a trailing slash", "listDir", path_args(s), {s + "/"}, {}, "ok"},
      {"dot component", "readFile", path_args(s + "/./a.txt"), {}, {}, "ok"},
      {"out and back with ..", "readFile", path_args(s + "/../Shared/a.txt"), {}, {}, "outOfScope"},
      {"sibling Shared2", "readFile", path_args(h + "/Shared2/b.txt"), {}, {}, "outOfScope"},
      {"letter case", "readFile", path_args(h + "/SHARED/a.txt"), {}, {}, "outOfScope"},
      {"link in to out", "readFile", path_args(s + "/out/secret.txt"), {}, {}, "outOfScope"},
      {"link in to in", "readFile", path_args(s + "/in/c.txt"), {}, {}, "ok"},
      {"dangling link out, write", "writeFile", path_args(s + "/dangle", R"("text":"x")"), {}, {},
       "writeFile: a file already exists at that path. To add to it use appendFile; to replace it pass "
       "\"replace\": true (the user must approve); otherwise choose a new name"},
      {"dangling link out, replace", "writeFile", path_args(s + "/dangle", R"("text":"x","replace":true)"), {}, {},
       "writeFile: could not create the file"},
      {"dangling link out, append", "appendFile", path_args(s + "/dangle", R"("text":"x")"), {}, {},
       "appendFile: could not append"},
      {"dangling link out, makeDir", "makeDir", path_args(s + "/dangle"), {}, {},
       "makeDir: a file already exists at that path; choose a folder path"},
      {"new file in an existing folder", "writeFile", path_args(s + "/sub/new.txt", R"("text":"x")"), {}, {}, "ok"},
      {"new file in a missing folder", "writeFile", path_args(s + "/nope/new.txt", R"("text":"x")"), {}, {},
       "outOfScope"},
      {"two missing levels", "makeDir", path_args(s + "/nope/deeper"), {}, {}, "outOfScope"},
      {".ssh under home", "readFile", path_args(h + "/.ssh/id"), {h}, {}, "denied"},
      {".ssh itself", "listDir", path_args(h + "/.ssh"), {h}, {}, "denied"},
      {"AppData under home", "readFile", path_args(h + "/AppData/x.txt"), {h}, {}, "denied"},
      {"any dot-entry of home", "readFile", path_args(h + "/.git-credentials"), {h}, {}, "denied"},
      {"a new dot-file in home", "writeFile", path_args(h + "/.profile", R"("text":"x")"), {h}, {}, "denied"},
      {"protected folder that is a link", "readFile", path_args(h + "/.aws/creds"), {h}, {}, "denied"},
      {"APPDATA", "readFile", path_args(t + "/appdata/Myrtlewave/tokens.json"), {t}, {}, "denied"},
      {"LOCALAPPDATA", "listDir", path_args(t + "/localappdata"), {t}, {}, "denied"},
      {"stand-in root", "readFile", path_args((root_ / "hive.json").string()), {"/"}, {}, "denied"},
      {".ssh in another root", "readFile", path_args(t + "/other/.ssh/k"), {t + "/other"}, {}, "ok"},
      {"root /", "readFile", path_args(t + "/outside/secret.txt"), {"/"}, {}, "ok"},
      {"root / keeps protection", "readFile", path_args(h + "/.ssh/id"), {"/"}, {}, "denied"},
      {"missing root", "listDir", path_args(s), {t + "/nope"}, {}, "outOfScope"},
      {"extraRoots /", "readFile", path_args(t + "/outside/secret.txt"), {}, std::vector<std::string>{"/"},
       "outOfScope"},
      {"extraRoots empty", "readFile", path_args(t + "/outside/secret.txt"), {}, std::vector<std::string>{""},
       "outOfScope"},
      {"extraRoots inside", "listDir", path_args(s + "/sub"), {}, std::vector<std::string>{s + "/sub"}, "ok"},
      {"a FIFO, read", "readFile", path_args(s + "/fifo"), {}, {}, "not a regular file"},
      {"a FIFO, document", "readDocument", path_args(s + "/pipe.pdf"), {}, {}, "not a regular file"},
      {"a FIFO, append", "appendFile", path_args(s + "/fifo", R"("text":"x")"), {}, {},
       "appendFile: could not append"},
      {"a FIFO, replace", "writeFile", path_args(s + "/fifo", R"("text":"x","replace":true)"), {}, {},
       "writeFile: could not create the file"},
      {"a FIFO, move", "moveFile", R"({"from":")" + s + R"(/fifo","to":")" + s + R"(/f2"})", {}, {},
       "moveFile: only a regular file can be moved"},
      {"relative path", "readFile", path_args("Shared/a.txt"), {}, {}, "outOfScope"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(call(row.tool, row.args, row.roots, row.extra)), row.expect) << row.name;
  }
  EXPECT_FALSE(fs::exists(outside_ / "made.txt"));
  EXPECT_EQ(read_text(shared_ / "sub" / "new.txt"), "x");
  EXPECT_FALSE(fs::exists(home_ / ".profile"));
}

TEST_F(Confinement, NulAndUndecodableBytesCompareExactly) {
  CallContext context;
  context.roots = {(top_ / "R\xfe").string()};
  context.call_id = "c";
  fs::create_directories(top_ / "R\xfe");
  fs::create_directories(top_ / "R\xff");
  write_text(top_ / "R\xff" / "f", kSentinel);
  EXPECT_FALSE(check_path_scope(context, (top_ / "R\xff" / "f").string()));
  EXPECT_TRUE(check_path_scope(context, (top_ / "R\xfe").string()));
  EXPECT_FALSE(check_path_scope(context, std::string((top_ / "R\xfe").string()) + std::string("\0/x", 3)));
  // A NUL that reaches a tool through JSON is refused too.
  EXPECT_EQ(call("readFile", path_args(shared_.string() + std::string("/a.txt\0.x", 9))).code, "outOfScope");
}

// A folder of the root is swapped for a link to the outside over and over while calls run:
// whatever the timing, no answer holds the outside's text and nothing appears outside.
TEST_F(Confinement, SwappingAFolderForALinkDuringCallsNeverEscapes) {
  fs::create_directories(shared_ / "swap");
  write_text(shared_ / "swap" / "secret.txt", "inside");
  fs::create_symlink(outside_, shared_ / "alt");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, (shared_ / "swap").c_str(), AT_FDCWD, (shared_ / "alt").c_str(), RENAME_EXCHANGE);
  });
  int escapes = 0, reads_inside = 0;
  const std::string target = (shared_ / "swap" / "secret.txt").string();
  for (int i = 0; i < 3000; ++i) {
    const auto read = call("readFile", path_args(target));
    if (read.output && read.output->find(kSentinel) != std::string::npos) ++escapes;
    if (read.ok) ++reads_inside;
    call("writeFile", path_args((shared_ / "swap" / fmt::format("n{}.txt", i)).string(), R"("text":"x")"));
    call("appendFile", path_args(target, R"("text":"y")"));
    const auto listed = call("listDir", path_args((shared_ / "swap").string()));
    if (listed.output && listed.output->find("n0.txt") == std::string::npos && listed.output->find("made") != std::string::npos)
      ++escapes;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(escapes, 0);
  EXPECT_GT(reads_inside, 0);
  std::vector<std::string> outside_names;
  for (const auto& e : fs::directory_iterator(outside_)) outside_names.push_back(e.path().filename().string());
  EXPECT_EQ(outside_names, std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(read_text(outside_ / "secret.txt"), kSentinel);
}

}  // namespace
}  // namespace mw::agent_tools::test
