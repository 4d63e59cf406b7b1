// The phone's requests about the PC's desktop, end to end: the simulated phone asks the real
// program for its lists, uses the clipboard, rewrites a selection, runs system commands and
// switches and quits apps on a fixture desktop (desktop.json in the stand-in root). What the
// program sent back is read from the phone's --save-dir; what it did to the desktop from the
// stand-in's desktop-log.jsonl.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "mw/base/files.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Size {
  unsigned width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.width << "x" << s.height; }

// A PNG that decodes whole: its size and its middle pixel (RGBA).
struct DecodedPng {
  Size size;
  std::array<std::uint8_t, 4> middle{};
};
std::optional<DecodedPng> decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  DecodedPng out{{image.width, image.height}, {}};
  const std::size_t at = (std::size_t{image.height} / 2 * image.width + image.width / 2) * 4;
  std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(at), 4, out.middle.begin());
  return out;
}

// A baseline JPEG's size from its frame header: SOI, then segments up to SOF0; the file ends
// with EOI. Absent for anything else (a progressive or damaged file included).
std::optional<Size> baseline_jpeg_size(const std::string& b) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8 || byte(b.size() - 2) != 0xFF || byte(b.size() - 1) != 0xD9)
    return std::nullopt;
  std::size_t i = 2;
  while (i + 4 <= b.size() && byte(i) == 0xFF) {
    const unsigned marker = byte(i + 1);
    const std::size_t length = byte(i + 2) << 8 | byte(i + 3);
    if (marker == 0xC0) {
      if (i + 9 > b.size()) return std::nullopt;
      return Size{byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6)};
    }
    if ((marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) || marker == 0xDA)
      return std::nullopt;  // another frame type, or scan data before any frame header
    i += 2 + length;
  }
  return std::nullopt;
}

// Fixture images: a solid PNG and a solid JPEG.
void write_solid_png(const fs::path& path, unsigned size, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba[i % 4];
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = size;
  image.height = size;
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

void write_solid_jpeg(const fs::path& path, unsigned size, std::array<std::uint8_t, 3> rgb) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = size;
  c.image_height = size;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t{size} * 3);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = rgb[i % 3];
  JSAMPROW rows[1] = {row.data()};
  while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(out);
}

class PhoneDesktopRequests : public AppProcessTest {
 protected:
  static constexpr unsigned kEditor = 4100, kViewer = 4200, kNotes = 4300;
  // Window handles, fixed so the test can name them.
  static constexpr unsigned kEditorWindow = 0x1100, kOwnWindow = 0x1200, kViewerWindow = 0x1300,
                            kNotesWindow = 0x1400, kNotesPalette = 0x1410;

  void SetUp() override {
    AppProcessTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(stand_in_root());
    fs::create_directories(icons());
    write_solid_png(icons() / "editor.png", 32, {255, 0, 0, 255});
    write_solid_jpeg(icons() / "viewer.jpg", 40, {0, 200, 0});
    // The Start Menu: shortcuts in both roots, one a level down, and a file that is no shortcut.
    for (const fs::path& p : {programs() / "Editor.lnk", programs() / "Tools" / "Viewer.lnk",
                              user_programs() / "Notes.lnk", programs() / "readme.txt"}) {
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "shortcut";
    }
    auto window = [](unsigned handle, unsigned pid, const char* title, std::array<int, 4> rect) {
      return json{{"handle", handle}, {"pid", pid}, {"title", title}, {"rect", rect}};
    };
    json own = window(kOwnWindow, 0, "Myrtlewave", {100, 100, 500, 400});
    own.erase("pid");
    own["self"] = true;
    json editor = window(kEditorWindow, kEditor, "report.txt - Editor", {0, 0, 1280, 720});
    editor["foreground"] = true;
    const json desktop = {
        {"screen", {0, 0, 1920, 1080}},
        {"processes",
         {{{"self", true}, {"image", "/sim/Program Files/Myrtlewave/myrtlewave.exe"}},
          {{"pid", kEditor}, {"image", "/sim/Program Files/Editor/editor.exe"}, {"icon", (icons() / "editor.png").string()}},
          {{"pid", kViewer}, {"image", "/sim/Program Files/Viewer/viewer.exe"}, {"icon", (icons() / "viewer.jpg").string()}},
          {{"pid", kNotes}, {"image", "/sim/Program Files/Notes/notes.exe"}}}},
        // Top first. The program's own window would be listed if it were not left out.
        {"windows",
         {editor, own, window(kViewerWindow, kViewer, "photo.jpg - Viewer", {200, 150, 1000, 750}),
          window(kNotesWindow, kNotes, "Notes", {1500, 0, 1800, 1000}),
          window(kNotesPalette, kNotes, "", {0, 0, 120, 80})}},
        {"file_icons", {{(programs() / "Editor.lnk").string(), (icons() / "editor.png").string()}}},
        {"text_box", {{"text", "make this loud please"}, {"selection", {10, 14}}}},
    };
    std::ofstream(stand_in_root() / "desktop.json") << desktop.dump(2);
  }

  fs::path icons() const { return folder("icons"); }
  fs::path programs() const { return folder("ProgramData") / "Microsoft/Windows/Start Menu/Programs"; }
  fs::path user_programs() const { return folder("APPDATA") / "Microsoft/Windows/Start Menu/Programs"; }
  fs::path saved() const { return folder("replies"); }

  json body(const std::string& name) const {
    const auto text = read_file(saved() / name);
    if (!text) return nullptr;
    return json::parse(*text, nullptr, false);
  }
  std::string bytes(const std::string& name) const { return read_file(saved() / name).value_or(""); }
};

TEST_F(PhoneDesktopRequests, ListsClipboardTextAndSystemCommandsActOnTheDesktopAndAnswerThePhone) {
  const fs::path received = folder("USERPROFILE") / "Downloads" / "Myrtlewave";
  fs::create_directories(received);
  fs::create_directories(folder("phone"));
  ASSERT_TRUE(write_file_atomic(folder("phone") / "note.txt", "a note from the phone\n"));
  const std::string clip = "Grüße from the phone 😀";
  const std::string escape = (programs() / "../../../../../../evil.lnk").string();
  // Each list is awaited before the actions below make the program send fresh ones.
  const std::vector<std::string> steps = {
      "request:apps", "request:windows", "request:installed", "await:AppList", "await:WindowList",
      "await:InstalledApps",
      "clipboard:" + clip, "request:clipboard", "text:uppercase", "request:clipboard",
      "system:volumeUp", "system:volumeDown", "system:volumeMute", "system:mediaPlayPause", "system:mediaNext",
      "system:mediaPrevious", "system:brightnessUp", "system:brightnessDown", "system:lookUp",
      "system:notificationCenter", "system:launchApp:" + (programs() / "Editor.lnk").string(),
      "system:launchApp:" + escape, "system:openURL:https://example.com/page", "system:openURL:file:///etc/passwd",
      "system:showDesktop", "activate:pid:4200", "quit:pid:4300", "quit:pid:4100:force",
      "file:" + (folder("phone") / "note.txt").string()};
  {
    std::ofstream script(folder("script.txt"));
    for (const auto& s : steps) script << s << "\n";
  }
  auto phone = start_phone({"--port", "8765", "--script-file", folder("script.txt").string(), "--save-dir",
                            saved().string()});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start_app({"--no-tray", "--connect", "127.0.0.1:8765"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: script done")) << phone->transcript() << app->transcript();

  // The running apps, in z-order, with 48-pixel icons: the fixture's own where it has one.
  const json apps = body("AppList-1.json");
  ASSERT_TRUE(apps.is_object()) << phone->transcript();
  std::vector<std::string> app_ids, names;
  for (const auto& a : apps["apps"]) {
    app_ids.push_back(a["id"]);
    names.push_back(a["name"]);
  }
  // This program is among the running apps (second in z-order): only the window list leaves
  // it out.
  ASSERT_EQ(app_ids.size(), 4u) << apps.dump();
  EXPECT_EQ(names, (std::vector<std::string>{"editor", "myrtlewave", "viewer", "notes"}));
  EXPECT_EQ(app_ids[0], "pid:4100");
  EXPECT_EQ(app_ids[2], "pid:4200");
  EXPECT_EQ(app_ids[3], "pid:4300");
  EXPECT_EQ(apps["apps"][0]["isActive"], true);
  for (std::size_t i = 1; i <= app_ids.size(); ++i) {
    const auto png = decode_png(bytes("AppList-1-icon-" + std::to_string(i) + ".png"));
    ASSERT_TRUE(png) << i;
    EXPECT_EQ(png->size, (Size{48, 48})) << i;
  }
  EXPECT_EQ(decode_png(bytes("AppList-1-icon-1.png"))->middle, (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  const auto viewer_icon = decode_png(bytes("AppList-1-icon-3.png"))->middle;
  EXPECT_LT(viewer_icon[0], 20);
  EXPECT_GT(viewer_icon[1], 180);

  // The windows with titles, without this program's, each with a baseline JPEG thumbnail of
  // at most 960 pixels along its long edge.
  const json windows = body("WindowList-1.json");
  ASSERT_TRUE(windows.is_object()) << phone->transcript();
  EXPECT_EQ(windows["canCapture"], true);
  struct Expected {
    std::string id, title;
    double width, height;
    Size thumbnail;
  };
  const std::vector<Expected> want = {
      {"4100:4352", "report.txt - Editor", 1280, 720, {960, 540}},
      {"4200:4864", "photo.jpg - Viewer", 800, 600, {800, 600}},
      {"4300:5120", "Notes", 300, 1000, {288, 960}},
  };
  ASSERT_EQ(windows["windows"].size(), want.size()) << windows.dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    const json& w = windows["windows"][i];
    SCOPED_TRACE(want[i].title);
    EXPECT_EQ(w["id"], want[i].id);
    EXPECT_EQ(w["title"], want[i].title);
    EXPECT_EQ(w["width"], want[i].width);
    EXPECT_EQ(w["height"], want[i].height);
    EXPECT_EQ(w["isActive"], i == 0);
    EXPECT_EQ(baseline_jpeg_size(bytes("WindowList-1-thumbnail-" + std::to_string(i + 1) + ".jpg")),
              want[i].thumbnail);
  }

  // The Start Menu's shortcuts from both roots, sorted by name, with 96-pixel icons.
  const json installed = body("InstalledApps-1.json");
  ASSERT_TRUE(installed.is_object()) << phone->transcript();
  std::vector<std::pair<std::string, std::string>> shortcuts;
  for (const auto& a : installed["apps"]) shortcuts.emplace_back(a["name"], a["id"]);
  EXPECT_EQ(shortcuts, (std::vector<std::pair<std::string, std::string>>{
                           {"Editor", (programs() / "Editor.lnk").string()},
                           {"Notes", (user_programs() / "Notes.lnk").string()},
                           {"Viewer", (programs() / "Tools" / "Viewer.lnk").string()}}));
  for (std::size_t i = 1; i <= shortcuts.size(); ++i) {
    const auto png = decode_png(bytes("InstalledApps-1-icon-" + std::to_string(i) + ".png"));
    ASSERT_TRUE(png) << i;
    EXPECT_EQ(png->size, (Size{96, 96})) << i;
  }

  // The clipboard as the phone set it, and again after the rewrite put it back.
  EXPECT_EQ(body("ClipboardSnapshot-1.json"), (json{{"text", clip}}));
  EXPECT_EQ(body("ClipboardSnapshot-2.json"), (json{{"text", clip}}));

  // One answer per request, in order: what this stand-in computer cannot do fails.
  std::map<std::string, std::string> status;
  for (int n = 1; fs::exists(saved() / ("CommandResult-" + std::to_string(n) + ".json")); ++n) {
    const json r = body("CommandResult-" + std::to_string(n) + ".json");
    status[r["requestId"]] = r["status"];
  }
  const std::vector<std::string> outcomes = {
      "ok", "ok", "ok", "ok", "ok", "ok",              // volume and media keys
      "failed", "failed", "failed", "failed",          // brightness, look up, notification center
      "ok", "failed", "ok", "failed",                  // launchApp, the escaping one, openURL, a file URL
      "ok", "ok", "ok", "ok"};                         // showDesktop, activate, quit, forced quit
  ASSERT_EQ(status.size(), outcomes.size()) << phone->transcript();
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    EXPECT_EQ(status["sim-" + std::to_string(i + 1)], outcomes[i]) << "sim-" << i + 1;

  // The launch's window-list refresh prints from a worker of its own: quitting before it does
  // would let its line land after the shutdown's.
  EXPECT_TRUE(app->find(Stream::Out, "  window list refreshed after launch (")) << app->transcript();
  // What the desktop saw, complete once the program has ended (the received file is shown in
  // its folder after the phone heard that it was saved).
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
  std::vector<int> taps;
  std::vector<json> shell, minimised, restored, focused, closed, ended;
  std::optional<json> text_box;
  for (const json& line : read_jsonl(stand_in_root() / "desktop-log.jsonl")) {
    const std::string call = line["call"];
    if (call == "send_input" && line["inputs"].size() == 2)  // a tap; the Ctrl chords send 4
      taps.push_back(line["inputs"][0]["vk"]);
    else if (call == "shell_execute") shell.push_back({line["file"], line["parameters"]});
    else if (call == "show_window" && line["value"] == 6) minimised.push_back(line["window"]);
    else if (call == "show_window" && line["value"] == 9) restored.push_back(line["window"]);
    else if (call == "set_foreground_window") focused.push_back({line["window"], line["value"]});
    else if (call == "post_message") closed.push_back({line["window"], line["message"]});
    else if (call == "terminate_process") ended.push_back({line["pid"], line["exit_code"]});
    else if (call == "text_box") text_box = line;
  }
  EXPECT_EQ(taps, (std::vector<int>{0xAF, 0xAE, 0xAD, 0xB3, 0xB0, 0xB1}));
  ASSERT_TRUE(text_box);
  EXPECT_EQ((*text_box)["text"], "make this LOUD please");
  // Show desktop minimised every other program's window, never this program's own.
  EXPECT_EQ(std::set<json>(minimised.begin(), minimised.end()),
            (std::set<json>{kEditorWindow, kViewerWindow, kNotesWindow, kNotesPalette}));
  EXPECT_EQ(restored, std::vector<json>{kViewerWindow});
  EXPECT_EQ(focused, (std::vector<json>{{kViewerWindow, 1}}));
  EXPECT_EQ(closed, (std::vector<json>{{kNotesWindow, 0x10}}));
  EXPECT_EQ(ended, (std::vector<json>{{kEditor, 1}}));
  // The shell opened the shortcut and the web page; the received file was only shown in its
  // folder, never opened.
  const fs::path note = received / "note.txt";
  EXPECT_EQ(read_file(note).value_or(""), "a note from the phone\n");
  EXPECT_EQ(shell, (std::vector<json>{{(programs() / "Editor.lnk").string(), ""},
                                      {"https://example.com/page", ""},
                                      {"explorer.exe", "/select,\"" + note.string() + "\""}}));

  // The console's account of the same.
  for (const std::string line :
       {"  clipboard: received 22 chars from iPhone", "  clipboard request answered (22 chars)",
        "  text command uppercase: 4 chars rewritten",
        "  This computer cannot do: Brightness up. Volume, the media keys and Show desktop all work.",
        "  Could not open: file:///etc/passwd", "  activated app pid:4200", "  quit app pid:4300",
        "  quit app pid:4100"})
    EXPECT_TRUE(app->find(Stream::Out, line, 0, std::chrono::milliseconds(0))) << line << "\n" << app->transcript();
  EXPECT_TRUE(app->find(Stream::Err, "[system] refused launchApp of ", 0, std::chrono::milliseconds(0)))
      << app->transcript();
}

}  // namespace
}  // namespace mw::e2e
