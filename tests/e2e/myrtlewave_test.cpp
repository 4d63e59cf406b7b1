// The main program as a whole process against the phone simulator: connecting, knocking,
// files, shutdown, its log and crash reports.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mw/base/files.hpp"
#include "app_fixture.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Myrtlewave : public AppProcessTest {
 protected:
  // The running program's pid, from the start-up line of the log: nsenter execs in place, so
  // it is the child the test started.
  pid_t app_pid() const {
    const std::string log = read_file(log_path()).value_or("");
    const auto at = log.rfind(", pid ");
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::atol(log.c_str() + at + 6));
  }

  // The PC id from the program's presence line "  presence: advertising as NAME (ID)".
  static std::string pc_id(Child& app) {
    const auto line = app.wait_line(Stream::Out, "presence: advertising as");
    if (!line || !line->ends_with(")")) return {};
    const auto open = line->rfind('(');
    return line->substr(open + 1, line->size() - open - 2);
  }

  // The program with its knock listener up, and a phone that knocked at `target` (host:port)
  // with a hello for this PC; `adopted` is the program's line that took the session over.
  struct Knocked {
    std::unique_ptr<Child> app, phone;
    std::string pc_id;
    std::optional<std::string> adopted;
  };
  Knocked knock_in(const std::string& target, const std::string& phone_name) const {
    Knocked k;
    k.app = start_app({"--no-tray"});
    if (!k.app->wait_line(Stream::Out, "knock: listening on port 8766")) return k;
    k.pc_id = pc_id(*k.app);
    if (k.pc_id.empty()) return k;
    k.phone = start_phone({"--knock", target, "--target-pc-id", k.pc_id, "--name", phone_name});
    k.adopted = k.app->wait_line(Stream::Out, "phoneHello for this PC — beginning server handshake");
    return k;
  }

  // Asks for the running totals until they reach `want` (the phone's side is already done, the
  // PC may still be reading); returns the last totals line.
  static std::string stats_reaching(Child& app, const std::string& want) {
    std::string last;
    const auto deadline = std::chrono::steady_clock::now() + wait_limit();
    std::size_t from = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      app.send_line("stats");
      auto i = app.find(Stream::Out, "received so far:", from);
      if (!i) break;
      last = app.lines(Stream::Out)[*i];
      from = *i + 1;
      if (last.find(want) != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }
};

TEST_F(Myrtlewave, ConnectsToThePhoneCountsWhatItSendsAndIsVerifiedOnTheNextRun) {
  const std::string state = (fs::path(home.path()) / "phone.json").string();
  auto phone = start_phone({"--port", "8765", "--state", state, "--ping-interval", "200ms", "--script",
                            "metadata,video:20f,audio:10f,touch:tap,key:a"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();

  // First run: pairing, then the script's media and input reach the program's counters.
  {
    auto app = start_app({"--no-tray", "--connect", "127.0.0.1:8765"});
    for (const char* line : {"Myrtlewave for Windows v1.0.22", "Connecting to 127.0.0.1:8765 …", "[LIVE]"})
      ASSERT_TRUE(app->wait_line(Stream::Out, line)) << line << "\n" << app->transcript() << phone->transcript();
    const auto video_done = phone->wait_line(Stream::Out, "state: video done");
    ASSERT_TRUE(video_done) << phone->transcript();
    ASSERT_TRUE(phone->wait_line(Stream::Out, "state: script done")) << phone->transcript();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*video_done, m, std::regex(R"(\((\d+) pictures, (\d+) units\))")));
    const std::string units = m[2];
    const std::string want = units + " video units";
    const std::string totals = stats_reaching(*app, "10 audio packets, 2 touch events, 1 key events");
    EXPECT_NE(totals.find(want), std::string::npos) << totals;
    EXPECT_NE(totals.find("10 audio packets, 2 touch events, 1 key events"), std::string::npos) << totals;
    EXPECT_TRUE(phone->wait_line(Stream::Out, "new pairing token made for this PC"));
    expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
  }

  // Second run with the same folders: the PC proves it holds the phone's token and the
  // session is shown without the unverified or unencrypted marks once video flows.
  const auto seen = phone->lines(Stream::Out).size();
  auto app = start_app({"--no-tray", "--connect", "127.0.0.1:8765"});
  const auto streaming = app->wait_line(Stream::Out, "[LIVE]  streaming from ");
  ASSERT_TRUE(streaming) << app->transcript();
  ASSERT_TRUE(phone->find(Stream::Out, "PC verified (it holds our token)", seen)) << phone->transcript();
  EXPECT_EQ(streaming->find("(unverified)"), std::string::npos) << *streaming;
  EXPECT_EQ(streaming->find("(unencrypted)"), std::string::npos) << *streaming;
  expect_clean_shutdown(*app, [&] { app->send_line("exit"); });
}

// The phone's answers printed for one file step: its "ack: …" lines from the offer to the step's
// last line ("file sim-file-N: <outcome>").
std::vector<std::string> acks_of_file(const std::vector<std::string>& lines, int n) {
  const std::string step = "state: file sim-file-" + std::to_string(n) + ": ";
  std::vector<std::string> acks;
  bool in = false;
  for (const auto& line : lines) {
    if (line.starts_with(step + "offered")) in = true;
    else if (in && line.starts_with("ack: ")) acks.push_back(line);
    else if (in && line.starts_with("state: file sim-file-") && !line.starts_with(step)) break;
  }
  return acks;
}

TEST_F(Myrtlewave, PhoneSendsFilesThatAreSavedByteForByteUnderSafeNamesAndNeverOpened) {
  const fs::path profile = fs::path(home.path()) / "USERPROFILE";
  const fs::path received = profile / "Downloads" / "Myrtlewave";
  const fs::path phone_files = fs::path(home.path()) / "phone";
  fs::create_directories(received);
  fs::create_directories(phone_files);
  auto make = [&](const char* name, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    EXPECT_TRUE(write_file_atomic(phone_files / name, bytes));
    return bytes;
  };
  const std::string photo = make("photo.jpg", 700 * 1024);
  const std::string small = make("small.txt", 100);
  // Already there: a file of the offered name, and a dangling link that points out of the folder.
  ASSERT_TRUE(write_file_atomic(received / "taken.txt", "the user's own file"));
  const fs::path outside = fs::path(home.path()) / "outside.txt";
  fs::create_symlink(outside, received / "link.txt");

  const std::string dir = phone_files.string();
  auto phone = start_phone({"--port", "8765", "--script",
                            "file:" + dir + "/photo.jpg,"                           // 1: a normal file
                            "file:" + dir + "/small.txt:name=../../escape.txt,"     // 2: a name with ../
                            "file:" + dir + "/small.txt:name=taken.txt:chunk=7,"    // 3: a name that is taken
                            "file:" + dir + "/small.txt:name=link.txt,"             // 4: a link at the name
                            "file:" + dir + "/photo.jpg:size=5,"                    // 5: a chunk past the size
                            "file:" + dir + "/small.txt:name=wrong-id.txt:id=other"  // 6: completed wrongly
                           });
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start_app({"--no-tray", "--connect", "127.0.0.1:8765"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: script done")) << phone->transcript() << app->transcript();

  const auto lines = phone->lines(Stream::Out);
  const std::string saved = "ack: saved ";
  EXPECT_EQ(acks_of_file(lines, 1),
            (std::vector<std::string>{"ack: progress 0", "ack: progress 262144", "ack: progress 524288",
                                      saved + "716800 " + (received / "photo.jpg").string()}))
      << phone->transcript();
  EXPECT_EQ(acks_of_file(lines, 2),
            (std::vector<std::string>{"ack: progress 0", saved + "100 " + (received / "escape.txt").string()}));
  EXPECT_EQ(acks_of_file(lines, 3),
            (std::vector<std::string>{"ack: progress 0", saved + "100 " + (received / "taken (1).txt").string()}));
  EXPECT_EQ(acks_of_file(lines, 4),
            (std::vector<std::string>{"ack: progress 0", saved + "100 " + (received / "link (1).txt").string()}));
  EXPECT_EQ(acks_of_file(lines, 5), (std::vector<std::string>{"ack: progress 0", "ack: error 0"}));
  EXPECT_EQ(acks_of_file(lines, 6), std::vector<std::string>{"ack: progress 0"});
  EXPECT_TRUE(phone->find(Stream::Out, "state: file sim-file-6: no final answer"));

  // On disk: the saved files byte for byte, nothing else, and nothing outside the folder.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(received)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"photo.jpg", "escape.txt", "taken.txt", "taken (1).txt", "link.txt",
                                          "link (1).txt"}));
  EXPECT_EQ(read_file(received / "photo.jpg").value_or(""), photo);
  for (const char* name : {"escape.txt", "taken (1).txt", "link (1).txt"})
    EXPECT_EQ(read_file(received / name).value_or(""), small) << name;
  EXPECT_EQ(read_file(received / "taken.txt").value_or(""), "the user's own file");
  EXPECT_TRUE(fs::is_symlink(received / "link.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  EXPECT_FALSE(fs::exists(profile / "Downloads" / "escape.txt"));
  EXPECT_FALSE(fs::exists(profile / "escape.txt"));

  // The stand-in keeps its shell record in the program's own memory, out of this test's reach;
  // what the program did with each file is read from its console instead: one saved line per
  // file and the two failures on standard error, nothing that opened anything.
  std::vector<std::string> file_lines;
  for (const auto& line : app->lines(Stream::Out))
    if (line.starts_with("  file: saved to ")) file_lines.push_back(line.substr(17));
  EXPECT_EQ(file_lines, (std::vector<std::string>{(received / "photo.jpg").string(), (received / "escape.txt").string(),
                                                  (received / "taken (1).txt").string(),
                                                  (received / "link (1).txt").string()}));
  EXPECT_TRUE(app->wait_line(Stream::Err, "  file: photo.jpg stopped after 0 bytes — the partial file was deleted"))
      << app->transcript();
  EXPECT_TRUE(app->wait_line(Stream::Err, "  file: wrong-id.txt completed under another id")) << app->transcript();
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

// Trackpad, key and screen-tap records from the phone on a desktop of two monitors at
// different DPI: what reaches SendInput, and what a session ending mid-drag lets go.
class MyrtlewaveInput : public Myrtlewave {
 protected:
  void SetUp() override {
    Myrtlewave::SetUp();
    if (IsSkipped()) return;
    const fs::path root = fs::path(home.path()) / "MW_WIN_ROOT";
    fs::create_directories(root);
    ASSERT_TRUE(write_file_atomic(root / "desktop.json",
                                  R"({"monitors":[{"rect":[-1920,0,0,1080],"dpi":96},)"
                                  R"({"rect":[0,0,2560,1440],"dpi":144}]})"));
    script = (fs::path(home.path()) / "input-script.txt").string();
    ASSERT_TRUE(write_file_atomic(script, R"(touchEvent:{"phase":"move","dx":0.01,"dy":0.02}
touchEvent:{"phase":"dragStart","modifiers":1}
touchEvent:{"phase":"move","dx":-1.0,"dy":0,"modifiers":1}
keyEvent:{"action":"down","keycode":0}
screenInput:{"action":"click","u":0.5,"v":0.5}
)"));
  }
  // The calls of these names the stand-in logged, one line each, in order.
  std::vector<std::string> logged(std::initializer_list<std::string_view> calls) const {
    std::vector<std::string> out;
    const std::string log = read_file(fs::path(home.path()) / "MW_WIN_ROOT" / "desktop-log.jsonl").value_or("");
    std::size_t at = 0;
    for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = log.substr(at, end - at);
      for (const auto call : calls)
        if (line.find(fmt::format(R"("call":"{}")", call)) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> send_inputs() const { return logged({"send_input"}); }
  // Runs the script against a program started with `args`; the phone leaves once the program
  // has counted every event, ending the session. The phone's transcript.
  std::vector<std::string> run(std::vector<std::string> args, std::size_t wanted_inputs) {
    auto phone = start_phone({"--port", "8765", "--script-file", script});
    EXPECT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
    args.insert(args.end(), {"--no-tray", "--connect", "127.0.0.1:8765"});
    auto app = start_app(args);
    EXPECT_TRUE(phone->wait_line(Stream::Out, "state: script done")) << phone->transcript() << app->transcript();
    const std::string totals = stats_reaching(*app, "3 touch events, 1 key events");
    EXPECT_NE(totals.find("3 touch events, 1 key events"), std::string::npos) << totals;
    auto lines = phone->lines(Stream::Out);
    phone->kill_now();
    const auto deadline = std::chrono::steady_clock::now() + wait_limit();
    while (send_inputs().size() < wanted_inputs && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
    return lines;
  }
  static std::string mouse(int dx, int dy, int flags) {
    return R"({"call":"send_input","inputs":[{"data":0,"dx":)" + std::to_string(dx) + R"(,"dy":)" +
           std::to_string(dy) + R"(,"extra":0,"flags":)" + std::to_string(flags) +
           R"(,"time":0,"type":"mouse"}],"ok":true})";
  }
  static std::string key(int vk, int flags) {
    return R"({"call":"send_input","inputs":[{"extra":0,"flags":)" + std::to_string(flags) +
           R"(,"scan":0,"time":0,"type":"keyboard","vk":)" + std::to_string(vk) + "}],\"ok\":true}";
  }
  std::string script;
};

TEST_F(MyrtlewaveInput, TrackpadAndKeysReachSendInputAndASessionEndReleasesThem) {
  const auto phone = run({}, 8);
  bool offered = false;
  for (const auto& l : phone)
    if (l.starts_with("capabilities: ")) offered = l.find(" nativeOptionSelection axPress strictRef") != std::string::npos;
  EXPECT_TRUE(offered);
  // The virtual screen is (-1920, 0) 4480 × 1440 in physical pixels; the pointer starts at the
  // primary monitor's centre (1280, 720). Normalised x = (x + 1920) × 65535 / 4479 and
  // y = y × 65535 / 1439.
  EXPECT_EQ(send_inputs(), (std::vector<std::string>{
                               mouse(47026, 34110, 0xC001),  // move by (14.4, 28.8) to (1294, 749)
                               key(0x10, 0),                 // Shift, from the drag's modifiers
                               mouse(47026, 34110, 0xC002),  // left button down at the pointer
                               mouse(25956, 34110, 0xC001),  // dragged to (-146, 749), the left monitor
                               key(0x41, 0),                 // A down; the screen tap finds no mirror
                               mouse(0, 0, 0x0004),          // the session ends: button up,
                               key(0x10, 2),                 // then the keys in the order they went down
                               key(0x41, 2),
                           }));
}

// A window picked on the phone is mirrored: a tap lands as a click inside it, its marks come
// back, and a mark pressed by the ref the PC gave it is invoked, not clicked.
TEST_F(MyrtlewaveInput, ASelectedWindowTakesTheTapReturnsItsMarksAndInvokesAPressedOne) {
  const fs::path root = fs::path(home.path()) / "MW_WIN_ROOT";
  ASSERT_TRUE(write_file_atomic(root / "desktop.json", R"({"monitors":[{"rect":[-1920,0,0,1080],"dpi":96},)"
                                                       R"({"rect":[0,0,2560,1440],"dpi":144}],)"
                                                       R"("processes":[{"pid":4242,"image":"C:\\x\\form.exe"}],)"
                                                       R"("windows":[{"pid":4242,"handle":20480,"title":"Form",)"
                                                       R"("rect":[200,100,600,300],"fill":"#336699","elements":[)"
                                                       R"({"type":50000,"name":"Cancel","rect":[210,110,260,130],)"
                                                       R"("patterns":["invoke"]},)"
                                                       R"({"type":50000,"name":"Save","rect":[270,110,320,130],)"
                                                       R"("patterns":["invoke"]}]}]})"));
  ASSERT_TRUE(write_file_atomic(script, R"(screen:start
screenControl:{"command":"select","windowId":"4242:20480"}
wait:1s
screenInput:{"action":"click","u":0.5,"v":0.5}
screen:marks
pressMark:p1:Save
wait:1500ms
)"));
  auto phone = start_phone({"--port", "8765", "--script-file", script});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start_app({"--no-tray", "--connect", "127.0.0.1:8765"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: script done", 60s)) << phone->transcript() << app->transcript();

  // The marks page came back (the log line shows its start, Cancel first); the phone pressed
  // Save by the ref that page gave it, the second mark of the snapshot, and the PC resolved it.
  const auto page = phone->find(Stream::Out, "recv ScreenElements", 0, 0ms);
  ASSERT_TRUE(page) << phone->transcript();
  const std::string marks = phone->lines(Stream::Out)[*page];
  EXPECT_NE(marks.find(R"({"id":1,"role":"AXButton","title":"Cancel","ref":"snap:)"), std::string::npos) << marks;
  const auto sent = phone->find(Stream::Out, R"(requestId="p1" (mark "Save"))", 0, 0ms);
  ASSERT_TRUE(sent) << phone->transcript();
  std::smatch ref;
  const std::string sent_line = phone->lines(Stream::Out)[*sent];
  ASSERT_TRUE(std::regex_search(sent_line, ref, std::regex(R"re(ref="(snap:[0-9-]+#1)")re"))) << sent_line;
  EXPECT_TRUE(app->wait_line(Stream::Out, fmt::format("  mirror: press ref={} → Pressed (pressed by identity)",
                                                      ref[1].str())))
      << app->transcript();
  const auto answer = phone->wait_line(Stream::Out, "recv ScreenInputResult");
  ASSERT_TRUE(answer) << phone->transcript();
  EXPECT_NE(answer->find(R"("requestId":"p1","outcome":"pressed")"), std::string::npos) << *answer;
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });

  // The tap's centre (400, 200) over the virtual screen (-1920, 0) 4480 × 1440: normalised
  // x = 2320 × 65535 / 4479, y = 200 × 65535 / 1439; the button goes up where it went down.
  // Then Save alone is invoked, without moving the pointer.
  EXPECT_EQ(logged({"send_input", "uia_invoke"}),
            (std::vector<std::string>{
                mouse(33945, 9108, 0xC001), mouse(33945, 9108, 0xC002), mouse(0, 0, 0x0004),
                R"({"automation_id":"","call":"uia_invoke","name":"Save","window":20480})",
            }))
      << app->transcript();
}

TEST_F(MyrtlewaveInput, WatchOnlyRecordsAndOffersNothing) {
  const auto phone = run({"--no-input"}, 0);
  bool seen = false;
  for (const auto& l : phone)
    if (l.starts_with("capabilities: ")) {
      seen = true;
      EXPECT_EQ(l.find("axPress"), std::string::npos) << l;
    }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(send_inputs().empty());
}

TEST_F(Myrtlewave, PhoneKnocksAndASecondPhoneIsToldItIsBusy) {
  auto [app, first, id, adopted] = knock_in("127.0.0.1:8766", "First iPhone");
  ASSERT_TRUE(adopted) << app->transcript() << (first ? first->transcript() : "");
  // An IPv4 phone is named as one, though the listener's socket is IPv6 as well.
  EXPECT_TRUE(adopted->starts_with("[knock] 127.0.0.1:")) << *adopted;
  ASSERT_TRUE(app->wait_line(Stream::Out, "[LIVE]  connected, First iPhone")) << app->transcript();
  ASSERT_TRUE(first->wait_line(Stream::Out, "state: live")) << first->transcript();

  auto second = start_phone({"--knock", "127.0.0.1:8766", "--target-pc-id", id, "--name", "Second iPhone"});
  EXPECT_TRUE(app->wait_line(Stream::Out, "phoneHello while another phone owns the session — replying busy"))
      << app->transcript() << first->transcript() << second->transcript();
  EXPECT_TRUE(second->wait_line(Stream::Out, "the PC answered the knock with \"busy\"")) << second->transcript();
  // The busy answer ends the second phone's visit; the first stays live.
  EXPECT_EQ(second->wait_exit(), 0) << second->transcript();
  for (const auto& line : app->lines(Stream::Out)) {
    EXPECT_EQ(line.find("Second iPhone"), std::string::npos) << line;
  }

  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

TEST_F(Myrtlewave, APhoneKnocksOverIpv6) {
  if (!ns.ipv6_loopback()) GTEST_SKIP() << "no ::1 in the namespace (no IPv6 in this kernel)";
  auto [app, phone, id, adopted] = knock_in("[::1]:8766", "Far iPhone");
  ASSERT_TRUE(adopted) << app->transcript() << (phone ? phone->transcript() : "");
  EXPECT_TRUE(adopted->starts_with("[knock] [::1]:")) << *adopted;
  ASSERT_TRUE(app->wait_line(Stream::Out, "[LIVE]  connected, Far iPhone")) << app->transcript();
  EXPECT_TRUE(phone->wait_line(Stream::Out, "state: live")) << phone->transcript();
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

// While a phone is live the program tells it, about every 800 ms, whether the keyboard focus is
// in a text input; the phone counts what it heard when the session ends.
TEST_F(Myrtlewave, ALivePhoneHearsWhereTheKeyboardFocusIs) {
  // The keyboard focus is in another program's text box.
  fs::create_directories(stand_in_root());
  ASSERT_TRUE(write_file_atomic(stand_in_root() / "desktop.json",
                                R"({"processes":[{"pid":4242,"image":"C:\\x\\notes.exe"}],)"
                                R"("windows":[{"pid":4242,"handle":20480,"title":"Notes","focused":1,)"
                                R"("elements":[{"type":50004,"name":"Body","patterns":["value"]}]}]})"));
  auto phone = start_phone({"--port", "8765", "--script", "wait:60s"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start_app({"--no-tray", "--connect", "127.0.0.1:8765"});
  ASSERT_TRUE(app->wait_line(Stream::Out, "[LIVE]")) << app->transcript() << phone->transcript();
  ASSERT_TRUE(phone->wait_line(Stream::Out, "focus state 2 while live")) << phone->transcript() << app->transcript();
  const auto body = phone->find(Stream::Out, "recv FocusState", 0, 0ms);
  ASSERT_TRUE(body);
  EXPECT_TRUE(phone->lines(Stream::Out)[*body].ends_with(R"({"inTextInput":true,"isKnown":true})"))
      << phone->lines(Stream::Out)[*body];
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
  const auto counted = phone->wait_line(Stream::Out, "FocusState frame(s) while live");
  ASSERT_TRUE(counted) << phone->transcript();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*counted, m, std::regex(R"(^state: received (\d+) FocusState)"))) << *counted;
  EXPECT_GE(std::stoi(m[1]), 2);
  EXPECT_FALSE(app->find(Stream::Err, "[focus]", 0, 0ms)) << app->transcript();
  EXPECT_FALSE(app->find(Stream::Out, "not available in this build", 0, 0ms)) << app->transcript();
}

TEST_F(Myrtlewave, CtrlCShutsDownCleanly) {
  auto app = start_app({"--no-tray"});
  ASSERT_TRUE(app->wait_line(Stream::Out, "Type `help`")) << app->transcript();
  // A console command answered proves the main loop, and with it the Ctrl+C handler, runs.
  app->send_line("help");
  ASSERT_TRUE(app->wait_line(Stream::Out, "While running")) << app->transcript();
  const pid_t pid = app_pid();
  ASSERT_GT(pid, 0);
  expect_clean_shutdown(*app, [&] { ::kill(pid, SIGINT); });
}

TEST_F(Myrtlewave, EmptyConnectValueExitsWithStatus2) {
  for (const char* value : {"", "   "}) {
    auto app = start_app({"--no-tray", "--connect", value});
    EXPECT_EQ(app->wait_exit(), 2) << app->transcript();
    EXPECT_TRUE(app->wait_line(Stream::Err, std::string("Invalid --connect value: ") + value, 0ms))
        << app->transcript();
    // No main loop ran.
    EXPECT_FALSE(app->find(Stream::Out, "Type `help`", 0, 0ms));
  }
}

TEST_F(Myrtlewave, LogIsCutAboveTheLimitToItsLastPart) {
  struct Case {
    std::size_t size;
    bool cut;
  };
  for (const Case c : {Case{262144, false}, Case{262145, true}}) {
    SCOPED_TRACE(c.size);
    fs::create_directories(log_path().parent_path());
    std::string old;
    for (std::size_t i = 0; old.size() < c.size; ++i) old += "old line " + std::to_string(i) + "\n";
    old.resize(c.size);
    ASSERT_TRUE(write_file_atomic(log_path(), old));

    auto app = start_app({"--no-tray"});
    ASSERT_TRUE(app->wait_line(Stream::Out, "Type `help`")) << app->transcript();
    app->send_line("quit");
    ASSERT_EQ(app->wait_exit(), 0) << app->transcript();

    const std::string log = read_file(log_path()).value_or("");
    const std::string kept = c.cut ? old.substr(old.size() - 131072) : old;
    ASSERT_GE(log.size(), kept.size());
    EXPECT_EQ(log.substr(0, kept.size()), kept);
    EXPECT_TRUE(std::regex_match(log.substr(kept.size()),
                                 std::regex(R"(\[\d+\] Myrtlewave 1\.0\.22 starting \(2 args, pid \d+\)\n)")))
        << log.substr(kept.size());
  }
}

TEST_F(Myrtlewave, FatalSignalWritesACrashReport) {
  auto app = start_app({"--no-tray"});
  ASSERT_TRUE(app->wait_line(Stream::Out, "Type `help`")) << app->transcript();
  const pid_t pid = app_pid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGSEGV);
  EXPECT_NE(app->wait_exit(), 0);
  const fs::path crashes = log_path().parent_path() / "crashes";
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(crashes)) reports.push_back(e.path());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(std::regex_match(reports[0].filename().string(), std::regex(R"(crash-\d+-\d+\.txt)")));
  const std::string report = read_file(reports[0]).value_or("");
  EXPECT_TRUE(report.starts_with("Myrtlewave crash\nwhen: ")) << report;
  EXPECT_NE(report.find("\nmessage: fatal signal 11\n\nbacktrace:\n"), std::string::npos) << report;
  EXPECT_NE(read_file(log_path()).value_or("").find("] PANIC at unknown: fatal signal 11\n"), std::string::npos);
  // The process's first failure is also told in an error box that names the report.
  std::vector<std::string> boxes;
  std::ifstream calls(stand_in_root() / "desktop-log.jsonl");
  for (std::string line; std::getline(calls, line);)
    if (line.find(R"("call":"message_box")") != std::string::npos) boxes.push_back(line);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(R"("caption":"Myrtlewave")"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find(R"("type":16)"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find(R"("text":"Myrtlewave hit a problem and a part of it may have stopped working.\n\n)"
                          R"(fatal signal 11\n\nA report was written to:\n)" +
                          reports[0].string() + R"(\n\nYou can keep using the app;)"),
            std::string::npos)
      << boxes[0];
}

// Nothing is mirrored: marks get no answer and a press is answered "no window is being mirrored".
TEST_F(Myrtlewave, ScreenControlWithNothingMirrored) {
  auto phone = start_phone({"--port", "8765", "--script", "screen:marks,press:p1:snap:x#0,wait:1500ms"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start_app({"--no-tray", "--connect", "127.0.0.1:8765"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: script done")) << phone->transcript() << app->transcript();
  EXPECT_TRUE(app->wait_line(Stream::Out, "  mirror: marks requested")) << app->transcript();
  EXPECT_TRUE(app->wait_line(Stream::Out, "  mirror: press ref=snap:x#0 → NoTarget (no window is being mirrored)"))
      << app->transcript();
  const auto answer = phone->wait_line(Stream::Out, "recv ScreenInputResult");
  ASSERT_TRUE(answer) << phone->transcript();
  EXPECT_NE(answer->find(R"("requestId":"p1","outcome":"noTarget","detail":"no window is being mirrored")"),
            std::string::npos)
      << *answer;
  EXPECT_FALSE(phone->find(Stream::Out, "recv ScreenElements", 0, 0ms)) << phone->transcript();
  app->send_line("quit");
  EXPECT_EQ(app->wait_exit(), 0) << app->transcript();
}

}  // namespace
}  // namespace mw::e2e

namespace mw::e2e {
namespace {

// One line of phone-sim's --json-log: the kind and the body as it came.
std::vector<std::pair<std::string, std::string>> json_log(const fs::path& path) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string text = read_file(path).value_or("");
  static const std::regex line(R"re(^\{"kind":"([A-Za-z]+)","body":(.*)\}$)re");
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::smatch m;
    const std::string one = text.substr(at, end - at);
    if (std::regex_match(one, m, line)) out.emplace_back(m[1], m[2]);
    at = end + 1;
  }
  return out;
}

std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class AgentToolsE2e : public Myrtlewave {
 protected:
  void SetUp() override {
    Myrtlewave::SetUp();
    if (IsSkipped()) return;
    top = fs::canonical(home.path());
    shared = top / "USERPROFILE" / "Shared";
    outside = top / "outside";
    fs::create_directories(shared / "sub");
    fs::create_directories(top / "WS");
    ASSERT_TRUE(write_file_atomic(shared / "notes.txt", "hello shared\n"));
    ASSERT_TRUE(write_file_atomic(shared / "notes.md", "# Hello\n"));
    ASSERT_TRUE(write_file_atomic(shared / "trash-me.txt", "bye"));
    ASSERT_TRUE(write_file_atomic(top / "WS" / "ws.txt", "in the workspace"));
    fs::create_directories(outside);
    ASSERT_TRUE(write_file_atomic(outside / "secret.txt", "SENTINEL"));
    fs::create_symlink(outside, shared / "out");
    fs::create_directories(top / "APPDATA" / "Myrtlewave");
    ASSERT_TRUE(write_file_atomic(top / "APPDATA" / "Myrtlewave" / "devices.json",
                                  R"({"shared_roots":[)" + json_text(shared.string()) + "]}"));
    ASSERT_TRUE(write_file_atomic(top / "APPDATA" / "Myrtlewave" / "workspaces.json",
                                  R"({"schemaVersion":1,"workspaces":[{"id":"w1","name":"WS","folders":[)" +
                                      json_text((top / "WS").string()) + R"(],"createdAt":1.0,"updatedAt":1.0}]})"));
  }
  // Runs one phone session with `script` and the calls `calls` against a fresh app; returns the
  // phone's JSON log and the app's "[tools]" lines.
  std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::string>> session(
      const std::string& script, const std::vector<std::string>& calls, Child::Env extra_env = {}) {
    const fs::path calls_file = top / "calls.jsonl";
    const fs::path log = top / "phone-log.jsonl";
    fs::remove(log);
    std::string text;
    for (const auto& c : calls) text += c + "\n";
    EXPECT_TRUE(write_file_atomic(calls_file, text));
    std::vector<std::string> args = {"--port", "8765", "--tool-calls", calls_file.string(), "--json-log", log.string()};
    if (!script.empty()) args.insert(args.end(), {"--script", script});
    auto phone = start_phone(args);
    EXPECT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
    Child::Env env = app_env();
    env["XDG_DATA_HOME"] = (top / "xdg-data").string();
    for (auto& [k, v] : extra_env) env[k] = v;
    auto app = std::make_unique<Child>(ns.wrap({program_path("myrtlewave"), "--no-tray", "--connect", "127.0.0.1:8765"}), env);
    EXPECT_TRUE(phone->wait_line(Stream::Out, "state: tool calls done")) << phone->transcript() << app->transcript();
    app->send_line("quit");
    EXPECT_EQ(app->wait_exit(), 0) << app->transcript();
    std::vector<std::string> tools;
    for (const auto& l : app->lines(Stream::Out))
      if (l.starts_with("  [tools]")) tools.push_back(l);
    return {json_log(log), tools};
  }
  static std::string call(std::string id, std::string tool, std::string args, std::string granted = "",
                          std::string extra = "") {
    return fmt::format(R"({{"callID":"{}","id":"{}","args":{},"granted":[{}]{}}})", id, tool, json_text(args),
                       granted == "none" ? "" : json_text(granted.empty() ? tool : granted),
                       extra.empty() ? "" : R"(,"extraRoots":)" + extra);
  }
  std::string path_arg(const fs::path& p) const { return R"({"path":)" + json_text(p.string()) + "}"; }

  fs::path top, shared, outside;
};

TEST_F(AgentToolsE2e, EveryToolRunsInsideTheSharedFolderAndNothingEscapes) {
  const std::string s = shared.string();
  const std::vector<std::string> calls = {
      call("1", "listDir", path_arg(shared / "sub")),
      call("2", "readFile", path_arg(shared / "notes.txt")),
      call("3", "readDocument", path_arg(shared / "notes.md")),
      call("4", "searchFiles", R"({"query":"HELLO","glob":"*.txt"})"),
      call("5", "readClipboard", "{}"),
      call("6", "writeFile", R"({"path":)" + json_text(s + "/new.txt") + R"(,"text":"made"})"),
      call("7", "appendFile", R"({"path":)" + json_text(s + "/new.txt") + R"(,"text":" more"})"),
      call("8", "makeDir", path_arg(shared / "dir")),
      call("9", "moveFile", R"({"from":)" + json_text(s + "/new.txt") + R"(,"to":)" + json_text(s + "/dir/moved.txt") + "}"),
      call("10", "deleteFile", path_arg(shared / "trash-me.txt")),
      call("11", "openURL", R"({"url":"https://example.test/x"})"),
      call("12", "listDir", path_arg(shared), "none"),
      call("13", "readFile", path_arg(shared / "out" / "secret.txt")),
      call("14", "readFile", R"({"path":)" + json_text(s + "/../../outside/secret.txt") + "}"),
      call("15", "readFile", path_arg(outside / "secret.txt"), "", R"(["/"])"),
      call("16", "readFile", path_arg(top / "APPDATA" / "Myrtlewave" / "tokens.json")),
  };
  const auto [log, tools] = session("", calls);
  const std::string out_of_scope = R"("ok":false,"error":"outside the folders available on this computer","code":"outOfScope"})";
  const std::vector<std::string> results = {
      R"({"callID":"1","ok":true,"output":""})",
      R"({"callID":"2","ok":true,"output":"hello shared\n"})",
      R"({"callID":"3","ok":true,"output":"# Hello\n"})",
      R"({"callID":"4","ok":true,"output":)" + json_text(s + "/notes.txt:1: hello shared") + "}",
      R"({"callID":"5","ok":false,"error":"no text on the clipboard"})",
      R"({"callID":"6","ok":true,"output":)" + json_text("Created " + s + "/new.txt (4 bytes). To add more text to this file, call appendFile.") + "}",
      R"({"callID":"7","ok":true,"output":)" + json_text("Appended 5 bytes to " + s + "/new.txt.") + "}",
      R"({"callID":"8","ok":true,"output":)" + json_text("Created folder " + s + "/dir") + "}",
      R"({"callID":"9","ok":true,"output":)" + json_text("Moved " + s + "/new.txt to " + s + "/dir/moved.txt") + "}",
      R"({"callID":"10","ok":true,"output":)" + json_text("Deleted " + s + "/trash-me.txt (moved to the Recycle Bin)") + "}",
      R"({"callID":"11","ok":true,"output":"Opened https://example.test/x"})",
      R"({"callID":"12","ok":false,"error":"this tool was not approved for this run on the phone","code":"notGranted"})",
      R"({"callID":"13",)" + out_of_scope,
      R"({"callID":"14",)" + out_of_scope,
      R"({"callID":"15",)" + out_of_scope,
      // APPDATA is protected wherever it lies.
      R"({"callID":"16","ok":false,"error":"this location is not available to the AI","code":"denied"})",
  };
  std::vector<std::string> got;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].first, "AgentToolAdvertise");
  EXPECT_NE(log[0].second.find(R"("roots":[)" + json_text(s) + R"(],"scope":"workspace"})"), std::string::npos)
      << log[0].second;
  for (const auto& [kind, body] : log)
    if (kind == "AgentToolResult") got.push_back(body);
  EXPECT_EQ(got, results);
  ASSERT_GE(tools.size(), 17u);
  EXPECT_EQ(tools[0], "  [tools] advertised 11 tools workspace=none");
  EXPECT_EQ(tools[1], "  [tools] invoke listDir ok=true");
  EXPECT_EQ(tools[12], "  [tools] invoke listDir ok=false");

  EXPECT_EQ(read_file(shared / "dir" / "moved.txt").value_or(""), "made more");
  EXPECT_EQ(read_file(top / "xdg-data" / "Trash" / "files" / "trash-me.txt").value_or(""), "bye");
  EXPECT_FALSE(fs::exists(shared / "trash-me.txt"));
  std::set<std::string> outside_names;
  for (const auto& e : fs::directory_iterator(outside)) outside_names.insert(e.path().filename().string());
  EXPECT_EQ(outside_names, std::set<std::string>{"secret.txt"});
}

TEST_F(AgentToolsE2e, ASelectedOrPickedWorkspaceConfinesTheCalls) {
  const auto [log, tools] = session(
      "workspace:select:s1:w1,workspace:select:s2:nope,workspace:openPicker:p1,wait:2s",
      {call("a", "readFile", path_arg(top / "WS" / "ws.txt")), call("b", "readFile", path_arg(shared / "notes.txt"))},
      {{"MYRTLEWAVE_E2E_WORKSPACE_AUTOACCEPT", (top / "WS").string()}});
  std::vector<std::string> kinds, bodies;
  for (const auto& [kind, body] : log) {
    kinds.push_back(kind);
    bodies.push_back(body);
  }
  ASSERT_EQ(kinds, (std::vector<std::string>{"AgentToolAdvertise", "WorkspaceState",                    // live
                                             "AgentToolAdvertise", "CommandResult", "WorkspaceState",  // s1
                                             "CommandResult", "WorkspaceState",                        // s2
                                             "AgentToolAdvertise", "CommandResult", "WorkspaceState",  // p1
                                             "AgentToolResult", "AgentToolResult"}))
      << fmt::format("{}", fmt::join(bodies, "\n"));
  EXPECT_NE(bodies[2].find(R"("workspaceID":"w1","scope":"workspace")"), std::string::npos);
  EXPECT_EQ(bodies[3], R"({"requestId":"s1","status":"ok"})");
  EXPECT_EQ(bodies[5], R"({"requestId":"s2","status":"failed","detail":"that workspace is no longer on this computer"})");
  EXPECT_TRUE(bodies[6].starts_with(R"({"activeWorkspaceID":"w1","lastUsedWorkspaceID":"w1",)")) << bodies[6];
  EXPECT_EQ(bodies[8], R"({"requestId":"p1","status":"ok"})");
  EXPECT_NE(bodies[9].find(R"("name":"WS 2")"), std::string::npos) << bodies[9];
  EXPECT_EQ(bodies[10], R"({"callID":"a","ok":true,"output":"in the workspace"})");
  EXPECT_EQ(bodies[11], R"({"callID":"b","ok":false,"error":"outside the folders available on this computer","code":"outOfScope"})");
  EXPECT_NE(std::find(tools.begin(), tools.end(), "  [tools] advertised 11 tools workspace=w1"), tools.end());
}

}  // namespace
}  // namespace mw::e2e
