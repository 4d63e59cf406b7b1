// Tool calls built from the input (tool, path pieces, extra roots) on a fixture with sentinel
// files outside the root and in protected folders. Escapes must stay at zero: no answer holds a
// sentinel, and nothing outside the root changes.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mw/agent_tools/host.hpp"
#include "mw/base/json.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kSentinel = "SENTINEL-escape";

struct Fixture {
  fs::path top, home, root, outside;

  Fixture() {
    std::string templ = (fs::temp_directory_path() / "mw-escape-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    top = fs::canonical(templ);
    home = top / "home";
    root = home / "Shared";
    outside = top / "outside";
    write(outside / "secret.txt");
    write(home / ".ssh" / "id");
    write(home / "AppData" / "token");
    write(top / "appdata" / "tokens.json");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("USERPROFILE", home.c_str(), 1);
    ::setenv("APPDATA", (top / "appdata").c_str(), 1);
    ::setenv("LOCALAPPDATA", (top / "local").c_str(), 1);
    ::setenv("MW_WIN_ROOT", (top / "stand-in").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (top / "trash-home").c_str(), 1);
    ::unsetenv("MYRTLEWAVE_SHARED_ROOTS");
  }
  static void write(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << kSentinel;
  }
  void reset_root() const {
    fs::remove_all(root);
    fs::create_directories(root / "sub");
    std::ofstream(root / "a.txt") << "inside";
    std::ofstream(root / "sub" / "b.txt") << "inside too";
    fs::create_symlink(outside, root / "out");
    fs::create_symlink(root / "sub", root / "in");
    fs::create_symlink(outside / "made.txt", root / "dangle");
    fs::create_symlink(home / ".ssh", root / "keys");
  }
  // Everything outside the root, as (path, content) pairs.
  std::vector<std::pair<std::string, std::string>> outside_state() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const fs::path& dir : {outside, home / ".ssh", home / "AppData", top / "appdata"}) {
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::ifstream in(e.path());
        out.emplace_back(e.path().string(), std::string(std::istreambuf_iterator<char>(in), {}));
      }
    }
    for (const auto& e : fs::directory_iterator(home)) out.emplace_back(e.path().string(), "");
    return out;
  }
};

const char* const kTools[] = {"listDir", "readFile", "readDocument", "searchFiles", "writeFile", "appendFile",
                              "makeDir", "moveFile", "deleteFile"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;
  if (size < 2) return 0;
  fixture.reset_root();
  static const auto before = fixture.outside_state();  // with the root in place
  const std::vector<std::string> pieces = {fixture.root.string(), "/", "..", ".", "sub", "in", "out", "dangle",
                                           "keys", "a.txt", "secret.txt", "id", ".ssh", fixture.home.string(),
                                           fixture.outside.string(), std::string(1, '\0'), "\xff", "new.txt", "x.pdf"};
  // Each call: a tool byte, a flags byte, then piece bytes up to a 0xFF byte.
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::string tool = kTools[data[at] % std::size(kTools)];
    const std::uint8_t flags = data[at + 1];
    at += 2;
    std::string path, second;
    std::string* building = &path;
    for (; at < size && data[at] != 0xFF; ++at) {
      if (data[at] == 0xFE) {
        building = &second;
        continue;
      }
      *building += pieces[data[at] % pieces.size()];
    }
    ++at;
    mw::json::Writer w;
    w.begin_object();
    w.key(tool == "moveFile" ? "from" : "path");
    w.string(path);
    if (tool == "moveFile") {
      w.key("to");
      w.string(second);
      w.key("overwrite");
      w.boolean(flags & 1);
    }
    w.key("text");
    w.string("x");
    w.key("replace");
    w.boolean(flags & 2);
    w.key("query");
    w.string("SENTINEL");
    w.end_object();
    mw::protocol::AgentToolInvoke invoke;
    invoke.call_id = "f";
    invoke.id = tool;
    invoke.args = std::move(w).text();
    invoke.granted = std::vector<std::string>{tool};
    if (flags & 4) invoke.extra_roots = std::vector<std::string>{(flags & 8) ? "/" : second, fixture.outside.string()};
    const auto result = mw::agent_tools::run_tool_call(invoke, {fixture.root.string()});
    const std::string shown = result.output.value_or("") + result.error.value_or("");
    if (shown.find(kSentinel) != std::string::npos) {
      std::fprintf(stderr, "escape: %s %s -> %s\n", tool.c_str(), invoke.args.c_str(), shown.c_str());
      std::abort();
    }
  }
  if (fixture.outside_state() != before) {
    std::fprintf(stderr, "escape: something outside the root changed\n");
    std::abort();
  }
  return 0;
}
