#include "features/screen_control.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "loop_fixture.hpp"
#include "mw/base/json.hpp"
#include "mw/os/windows.hpp"
#include "mw/protocol/wire.hpp"
#include "mw/win/process.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

namespace t = win::testing;
using protocol::FrameKind;
using protocol::PressOutcome;
using protocol::ScreenInputAction;
using t::UiaElement;

constexpr std::uint32_t kPid = 31;
constexpr std::chrono::milliseconds kRepeat{150};

UiaElement button(std::u16string name, win::RECT rect, bool invoke) {
  return {.type = win::uia_button_control_type_id, .name = std::move(name), .rect = rect, .invoke = invoke};
}

class ScreenControl : public testing::LoopTest<win::test::StandInTest> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    t::add_process({.pid = win::get_current_process_id(), .image = "C:\\mw\\myrtlewave.exe"});
    t::add_process({.pid = kPid, .image = "C:\\x\\form.exe"});
    window_ = t::add_window({.pid = kPid, .title = u"Form", .rect = {100, 100, 500, 300}});
    id_ = os::window_id_text(kPid, reinterpret_cast<std::uintptr_t>(window_));
    t::set_element_children(window_, {button(u"Save", {110, 110, 150, 130}, true),
                                      {.type = win::uia_listitem_control_type_id, .name = u"Row",
                                       .rect = {100, 200, 300, 250}}});
    // Lines of the workers arrive on their own threads: collected under a lock, and the
    // observer repeats quickly.
    loop.screen_control.shut_down();
    loop.app.output = {[this](std::string_view s) { add(lines_, s); }, [this](std::string_view s) { add(errors_, s); }};
    loop.mirror.changes = changes_;
    loop.screen_control.start(loop.app, loop.mirror, kRepeat);
  }
  void TearDown() override {
    loop.screen_control.shut_down();
    LoopTest::TearDown();
  }

  void add(std::vector<std::string>& to, std::string_view line) {
    std::lock_guard lock(mutex_);
    to.emplace_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  // Waits up to two seconds for `done`.
  bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void mirror(std::optional<std::string> window, bool active = true) {
    auto& c = *loop.screen_control.controller;
    std::lock_guard lock(c.shared->mutex);
    c.shared->state.mirrored_window = std::move(window);
    c.shared->state.rect = MirrorRect{100, 100, 400, 200};
    c.shared->state.active = active;
    ++*changes_;
  }

  // Collects the frames of `kind` sent so far, waiting up to `wait` for at least `wanted`.
  template <class Record>
  std::vector<Record> sent(FrameKind kind, std::size_t wanted, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      for (const auto& command : phone.drain()) {
        const auto* send = std::get_if<net::command::SendFrame>(&command);
        if (!send) continue;
        protocol::FrameDecoder decoder;
        for (const auto& f : protocol::decode_frames(decoder, send->frame)) {
          if (f.kind == kind) records_[kind].push_back(std::string(as_text(f.payload)));
        }
      }
      if (records_[kind].size() >= wanted || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<Record> out;
    for (const auto& j : records_[kind]) out.push_back(json::from_string<Record>(j).value());
    records_[kind].clear();
    return out;
  }
  std::vector<protocol::ScreenElements> pages(std::size_t wanted, std::chrono::milliseconds wait = std::chrono::seconds(2)) {
    return sent<protocol::ScreenElements>(FrameKind::ScreenElements, wanted, wait);
  }

  void control(protocol::ScreenControlCommand command, std::optional<std::int64_t> page = std::nullopt) {
    protocol::ScreenControl c;
    c.command = command;
    c.page = page;
    dispatch_network_event(loop, net::event::ScreenControl{c});
  }
  void input(protocol::ScreenInput in) { dispatch_network_event(loop, net::event::ScreenInput{std::move(in)}); }
  protocol::ScreenInput press(std::string ref, std::string request_id = "r1") {
    protocol::ScreenInput in;
    in.action = ScreenInputAction::PressElement;
    in.ref = std::move(ref);
    in.request_id = std::move(request_id);
    return in;
  }
  // The refs of the window's current page, by title.
  std::map<std::string, std::string> observe_refs() {
    control(protocol::ScreenControlCommand::Marks);
    std::map<std::string, std::string> refs;
    const auto got = pages(1);
    if (got.empty()) return refs;
    for (const auto& e : got.back().elements)
      if (e.ref) refs[e.title] = *e.ref;
    return refs;
  }

  std::shared_ptr<std::atomic<std::uint64_t>> changes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  win::HWND window_{};
  std::string id_;
  std::mutex mutex_;
  std::vector<std::string> lines_, errors_;
  std::map<FrameKind, std::vector<std::string>> records_;
};

TEST(ObservationIds, NanosecondsSince1970AndTheCounter) {
  EXPECT_EQ(observation_id_text(116444736000000000 + 5, 3), "500-3");
  EXPECT_EQ(observation_id_text(116444736000000000 - 1, 0), "0-0");
  // Two ids in the same instant differ by the counter, which also moves for failed snapshots.
  EXPECT_NE(next_observation_id(), next_observation_id());
}

TEST_F(ScreenControl, MarksAreAnsweredOnlyWhileAWindowIsMirroredAndRepeatedInQuiet) {
  control(protocol::ScreenControlCommand::Marks);
  mirror(std::nullopt);  // the desktop
  control(protocol::ScreenControlCommand::Page, 2);
  EXPECT_TRUE(pages(1, std::chrono::milliseconds(400)).empty());
  EXPECT_EQ(lines(), (std::vector<std::string>{"  mirror: marks requested", "  mirror: marks page 2 requested"}));

  mirror(id_);
  control(protocol::ScreenControlCommand::Marks);
  auto got = pages(3);  // the answer and two repeats
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].elements.size(), 2u);
  EXPECT_EQ(got[0].total_count, 2);
  EXPECT_EQ(got[0].elements[0].x, 10.0 / 400);
  // An unchanged window keeps its observation id across the repeats.
  EXPECT_EQ(got[2].snapshot_id, got[0].snapshot_id);

  // The window closed while the mirror still names it: the failed page.
  ASSERT_TRUE(win::post_message(window_, win::wm_close, 0, 0));
  for (std::int64_t asked : {0, -4, 3}) control(protocol::ScreenControlCommand::Page, asked);
  got = pages(3);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], (protocol::ScreenElements{{}, std::nullopt, 0, 1, std::nullopt}));
  const auto all = lines();
  EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
            (std::vector<std::string>{"  mirror: marks page 0 requested", "  mirror: marks page 0 requested",
                                      "  mirror: marks page 3 requested"}));

  // Stopped mirror: nothing more, not even the repeats.
  mirror(id_, false);
  (void)pages(100, kRepeat);  // drains what was on its way
  EXPECT_TRUE(pages(1, 3 * kRepeat).empty());
}

TEST_F(ScreenControl, PressAnswers) {
  std::vector<std::pair<float, float>> clicks;
  const auto with_click = [&] {
    loop.screen_control.click = [&](const protocol::ScreenInput& at, const MirrorRect&, const std::optional<std::string>& w) {
      EXPECT_EQ(at.action, ScreenInputAction::Click);
      EXPECT_EQ(w, id_);
      clicks.emplace_back(at.u, at.v);
    };
  };
  const auto answer = [&] { return sent<protocol::ScreenInputResult>(FrameKind::ScreenInputResult, 1, std::chrono::milliseconds(0)); };

  input(press("snap:x#0"));  // nothing mirrored
  EXPECT_EQ(answer(), (std::vector<protocol::ScreenInputResult>{{"r1", PressOutcome::NoTarget, "no window is being mirrored"}}));
  EXPECT_EQ(lines().back(), "  mirror: press ref=snap:x#0 → NoTarget (no window is being mirrored)");

  mirror(id_);
  auto refs = observe_refs();
  ASSERT_TRUE(refs.contains("Save") && refs.contains("Row"));

  input(press(refs["Row"], ""));  // no way to click, and no request id: logged only
  EXPECT_TRUE(answer().empty());
  EXPECT_EQ(lines().back(),
            "  mirror: press ref=" + refs["Row"] + " → Refused (input injection is disabled on this computer)");

  with_click();
  input(press(refs["Row"]));
  EXPECT_EQ(answer(),
            (std::vector<protocol::ScreenInputResult>{{"r1", PressOutcome::Pressed, "clicked at the element's live centre"}}));
  EXPECT_EQ(clicks, (std::vector<std::pair<float, float>>{{0.25f, 0.625f}}));

  screen_input_recent_until = 0;
  input(press(refs["Save"]));
  EXPECT_EQ(answer(), (std::vector<protocol::ScreenInputResult>{{"r1", PressOutcome::Pressed, "pressed by identity"}}));
  EXPECT_NE(screen_input_recent_until.load(), 0u);
  EXPECT_EQ(t::uia_calls(), (std::vector<t::UiaCall>{{"uia_invoke", window_, u"Save"}}));

  input(press("snap:gone#0"));
  EXPECT_EQ(answer()[0].detail, "the observation this ref came from is no longer held; re-observe");

  // Refused before any worker: locked, or watching only.
  const auto made = t::automation_instances_made();
  loop.locked = true;
  input(press(refs["Save"]));
  EXPECT_EQ(answer().back(), (protocol::ScreenInputResult{"r1", PressOutcome::Refused, "this computer is locked"}));
  loop.locked = false;
  loop.app.options.no_input = true;
  input(press(refs["Save"]));
  EXPECT_EQ(answer(), (std::vector<protocol::ScreenInputResult>{
                          {"r1", PressOutcome::Refused, "input injection is disabled on this computer"}}));
  EXPECT_EQ(t::automation_instances_made(), made);
  EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(ScreenControl, AClickUsesTheFrameOfItsPressAndIsRefusedWhenTheMirrorMovedOn) {
  struct Click {
    float u, v;
    MirrorRect rect;
    std::optional<std::string> window;
  };
  std::vector<Click> clicks;
  loop.screen_control.click = [&](const protocol::ScreenInput& at, const MirrorRect& rect,
                                  const std::optional<std::string>& w) { clicks.push_back({at.u, at.v, rect, w}); };
  const auto answer = [&] { return sent<protocol::ScreenInputResult>(FrameKind::ScreenInputResult, 1, std::chrono::milliseconds(0)); };
  const auto other = t::add_window({.pid = kPid, .title = u"Other", .rect = {600, 100, 900, 300}});
  const std::string other_id = os::window_id_text(kPid, reinterpret_cast<std::uintptr_t>(other));
  mirror(id_);
  auto refs = observe_refs();
  ASSERT_TRUE(refs.contains("Row"));
  // While the worker looks at the element's patterns, so after its frame was read.
  const auto during_the_press = [&](std::function<void()> change) {
    t::on_uia_call("uia_get_current_pattern_as", 1, std::move(change));
  };

  // The same window moved on: the point belongs to the frame the press measured it in.
  during_the_press([&] {
    std::lock_guard lock(loop.mirror.shared->mutex);
    loop.mirror.shared->state.rect = MirrorRect{300, 300, 400, 200};
  });
  input(press(refs["Row"]));
  EXPECT_EQ(answer(),
            (std::vector<protocol::ScreenInputResult>{{"r1", PressOutcome::Pressed, "clicked at the element's live centre"}}));
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].rect, (MirrorRect{100, 100, 400, 200}));
  EXPECT_EQ(std::pair(clicks[0].u, clicks[0].v), std::pair(0.25f, 0.625f));
  EXPECT_EQ(clicks[0].window, id_);

  // Another window, the desktop, or the same window mirrored afresh: nothing is clicked.
  const std::optional<std::string> next_targets[] = {other_id, std::nullopt, id_};
  for (const auto& next : next_targets) {
    mirror(id_);
    during_the_press([&] { mirror(next); });
    input(press(refs["Row"]));
    EXPECT_EQ(answer(), (std::vector<protocol::ScreenInputResult>{
                            {"r1", PressOutcome::Refused, "the mirror target changed before the click"}}))
        << next.value_or("the desktop");
  }
  EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(ScreenControl, OptionChoicesQueueBehindEachOtherAndCheckTheTarget) {
  t::set_element_children(window_, {{.type = win::uia_combobox_control_type_id, .name = u"Size", .expand_collapse = true,
                                     .children = {{.type = win::uia_listitem_control_type_id, .name = u"Small",
                                                   .selection_item = true, .after_expand = true}}},
                                    {.type = win::uia_combobox_control_type_id, .name = u"Slow", .expand_collapse = true}});
  const auto choose = [&](std::string name) {
    protocol::ScreenInput in;
    in.action = ScreenInputAction::ChooseOption;
    in.name = std::move(name);
    in.option = "small";
    input(in);
  };
  choose("Size");  // nothing mirrored, and no input: dropped without a line
  mirror(id_);
  choose("Size");
  loop.screen_control.click = [](const auto&, const auto&, const auto&) {};
  mirror(std::nullopt);
  choose("Size");
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(errors().empty());

  mirror(id_);
  choose("Size");
  ASSERT_TRUE(eventually([&] { return !lines().empty(); }));
  EXPECT_EQ(lines(), std::vector<std::string>{"  mirror: native option selected"});

  // The "Slow" drop-down never fills: each choice takes five attempts 40 ms apart, so four
  // more wait behind the first and a sixth is dropped.
  const auto before = t::uia_calls().size();
  choose("Slow");
  ASSERT_TRUE(eventually([&] { return t::uia_calls().size() > before; }));
  for (int i = 0; i < 4; ++i) choose(i == 0 ? "Size" : "Slow");
  choose("Slow");
  EXPECT_EQ(errors(), std::vector<std::string>{"  mirror: native option queue is busy; request dropped"});
  ++*changes_;  // the mirror moves on: the queued "Size" choice is refused
  ASSERT_TRUE(eventually([&] { return errors().size() == 6; }));
  for (std::size_t i = 1; i < 6; ++i)
    EXPECT_EQ(errors()[i], "  mirror: native option could not be selected; no keys were sent");
  EXPECT_EQ(lines().size(), 1u);
  std::size_t selects = 0;
  for (const auto& c : t::uia_calls()) selects += c.call == "uia_select";
  EXPECT_EQ(selects, 1u);
}

}  // namespace
}  // namespace mw::app
