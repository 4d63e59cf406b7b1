#include "mw/os/uia.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "mw/os/screen_ref.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::os {
namespace {

namespace t = mw::win::testing;
using protocol::PressOutcome;
using t::UiaElement;
using win::HWND;

constexpr std::uint32_t kPid = 4242;

UiaElement button(std::u16string name, win::RECT rect = {10, 10, 60, 40}) {
  return {.type = win::uia_button_control_type_id, .name = std::move(name), .rect = rect};
}

std::vector<std::string> roles_of(const ObservationSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& e : s.elements) out.push_back(e.role);
  return out;
}

std::vector<std::string> titles_of(const ObservationSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& e : s.elements) out.push_back(e.title);
  return out;
}

// A 512 x 256 window at the origin, so frame fractions are exact in binary.
class UiaTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    t::use_virtual_clock();
    objects_ = t::live_com_objects();
    window_ = t::add_window({.pid = kPid, .title = u"Form", .rect = {0, 0, 512, 256}});
    id_ = window_id_text(kPid, reinterpret_cast<std::uintptr_t>(window_));
  }
  void TearDown() override {
    EXPECT_EQ(t::live_com_objects(), objects_) << "a COM object was left alive";
    EXPECT_EQ(t::live_bstrs(), 0);
    EXPECT_EQ(t::open_apartments(), 0u);
    EXPECT_EQ(t::uncollected_error_infos(), 0u);
    EXPECT_EQ(t::call_count("send_input"), 0u);
    StandInTest::TearDown();
  }
  ObservationSnapshot observe() { return observe_window_elements(id_, frame_); }
  // A new machine on the virtual clock with the window alone, its elements `tree`.
  void fresh_machine(const std::vector<UiaElement>& tree) {
    t::reset();
    t::use_virtual_clock();
    window_ = t::add_window({.pid = kPid, .title = u"Form", .rect = {0, 0, 512, 256}});
    id_ = window_id_text(kPid, reinterpret_cast<std::uintptr_t>(window_));
    t::set_element_children(window_, tree);
  }
  std::int64_t waited(std::int64_t since) const { return t::clock_ms() - since; }

  std::int64_t objects_ = 0;
  HWND window_ = nullptr;
  std::string id_;
  TargetFrame frame_{0, 0, 512, 256};
};

TEST_F(UiaTest, ABrowserWindowWaitsOnceForItsDocumentAndAPlainWindowIsItsOwnRoot) {
  UiaElement toolbar{.type = win::uia_pane_control_type_id, .children = {button(u"Back")}};
  UiaElement page{.type = win::uia_document_control_type_id, .appears_after_ms = 60, .children = {button(u"Go")}};
  t::set_element_tree(window_, {.type = win::uia_window_control_type_id, .class_name = u"Fast_CHROME_Frame",
                                .rect = {0, 0, 512, 256}, .children = {toolbar, page}});
  auto start = t::clock_ms();
  auto s = observe();
  EXPECT_EQ(titles_of(s), std::vector<std::string>{"Go"});
  EXPECT_EQ(waited(start), 120);

  t::set_element_tree(window_, {.type = win::uia_window_control_type_id, .class_name = u"Notepad",
                                .rect = {0, 0, 512, 256}, .children = {toolbar, page}});
  start = t::clock_ms();
  s = observe();
  EXPECT_EQ(titles_of(s), std::vector<std::string>{"Back"});
  EXPECT_EQ(waited(start), 0);
  EXPECT_EQ(s.window_id, id_);
  EXPECT_EQ(s.pid, kPid);
  EXPECT_TRUE(s.complete);
}

TEST_F(UiaTest, APlainDocumentWindowIsOneTextAreaAfterTheRetry) {
  t::set_element_tree(window_, {.type = win::uia_document_control_type_id, .name = u"notes.txt",
                                .rect = {0, 0, 512, 256}, .value = true});
  const auto start = t::clock_ms();
  const auto s = observe();
  EXPECT_EQ(roles_of(s), std::vector<std::string>{"AXTextArea"});
  EXPECT_EQ(waited(start), 80);
}

TEST_F(UiaTest, WhatIsListedAndHow) {
  UiaElement hidden{.type = win::uia_group_control_type_id, .offscreen = true,
                    .children = {button(u"InsideHidden")}};
  UiaElement offscreen_button = button(u"Offscreen");
  offscreen_button.offscreen = true;
  t::set_element_children(
      window_,
      {
          button(u"TwoWide", {10, 10, 12, 40}),
          button(u"ThreeWide", {10, 10, 13, 40}),
          button(u"OnRightEdge", {496, 10, 528, 40}),   // centre exactly at x = 1
          button(u"PastRightEdge", {497, 10, 529, 40}),
          hidden,
          offscreen_button,
          {.type = win::uia_combobox_control_type_id, .name = u"Editable", .value = true},
          {.type = win::uia_combobox_control_type_id, .name = u"Fixed"},
          {.type = win::uia_edit_control_type_id, .name = u"Secret", .password = true},
          {.type = win::uia_text_control_type_id, .name = u"Caption"},
          {.type = win::uia_checkbox_control_type_id, .name = u" Agree "},
          {.type = win::uia_button_control_type_id, .name = u"  Save ", .automation_id = u" save-btn ",
           .help_text = u"Stores it"},
          button(u"   "),
      });
  const auto s = observe();
  ASSERT_EQ(titles_of(s), (std::vector<std::string>{"ThreeWide", "OnRightEdge", "InsideHidden", "Editable", "Fixed",
                                                    "Secret", " Agree ", "  Save ", "   "}));
  EXPECT_EQ(roles_of(s), (std::vector<std::string>{"AXButton", "AXButton", "AXButton", "AXTextField", "AXComboBox",
                                                   "AXSecureTextField", "AXCheckBox", "AXButton", "AXButton"}));
  EXPECT_EQ(s.elements[1].frame, (ElementFrame{496.0 / 512, 10.0 / 256, 32.0 / 512, 30.0 / 256}));
  EXPECT_EQ(s.elements[6].identity.label, IdentityField::unreadable());
  const auto& save = s.elements[7];
  EXPECT_EQ(save.identity, (ElementIdentity{"AXButton", IdentityField::of("save-btn"), IdentityField::of("Save"),
                                            IdentityField::of("Stores it")}));
  EXPECT_EQ(save.identifier, " save-btn ");
  EXPECT_EQ(s.elements[8].identity.label, IdentityField{});
  EXPECT_FALSE(s.elements[8].identifier);
}

TEST_F(UiaTest, TheElementAndLevelLimitsMakeTheSnapshotIncomplete) {
  const auto buttons = [](std::size_t n) {
    std::vector<UiaElement> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back(button(u"B" + std::u16string(1, char16_t(u'a' + i % 26))));
    return list;
  };
  const struct {
    std::size_t count;
    std::size_t listed;
    bool complete;
  } sizes[] = {{199, 199, true}, {200, 200, false}, {250, 200, false}};
  for (const auto& c : sizes) {
    t::set_element_children(window_, buttons(c.count));
    const auto s = observe();
    EXPECT_EQ(s.elements.size(), c.listed) << c.count;
    EXPECT_EQ(s.complete, c.complete) << c.count;
  }

  // A chain of groups with a button at level 30; that button with and without a child below.
  const auto chain = [](bool deeper) {
    UiaElement leaf = button(u"Deep");
    if (deeper) leaf.children.push_back(button(u"TooDeep"));
    for (int level = 29; level >= 1; --level) {
      leaf = UiaElement{.type = win::uia_group_control_type_id, .children = {leaf}};
    }
    return leaf;
  };
  for (bool deeper : {false, true}) {
    t::set_element_children(window_, {chain(deeper)});
    const auto s = observe();
    EXPECT_EQ(titles_of(s), std::vector<std::string>{"Deep"});
    EXPECT_EQ(s.complete, !deeper);
    EXPECT_EQ(t::uia_deepest_level_read(window_), 30u);
  }
}

TEST_F(UiaTest, FailedObservations) {
  t::set_element_children(window_, {button(u"A")});
  EXPECT_TRUE(observe_window_elements(id_, {0, 0, 0, 256}).elements.empty());
  const std::string foreign = window_id_text(kPid + 1, reinterpret_cast<std::uintptr_t>(window_));
  for (const std::string& id : {foreign, std::string("4242:0"), std::string("junk")}) {
    const auto s = observe_window_elements(id, frame_);
    EXPECT_TRUE(s.window_id.empty()) << id;
    EXPECT_TRUE(s.elements.empty());
    EXPECT_EQ(s.pid, 0u);
  }
}

TEST_F(UiaTest, FocusedTextInputState) {
  const win::HRESULT other_error = win::hr(0x80004005);
  t::set_element_children(
      window_, {
                   {.type = win::uia_edit_control_type_id, .password = true},                                 // 1
                   button(u"Ok"),                                                                            // 2
                   {.type = win::uia_combobox_control_type_id, .faults = {{"uia_get_current_pattern:10002", other_error}}},  // 3
                   {.type = win::uia_combobox_control_type_id,
                    .faults = {{"uia_get_current_pattern:10002", win::uia_e_notsupported}}},                 // 4
                   {.type = win::uia_text_control_type_id},                                                  // 5
                   {.type = win::uia_document_control_type_id},                                              // 6
                   {.type = win::uia_group_control_type_id},                                                 // 7
               });
  const struct {
    std::optional<std::size_t> focus;
    TriState want;
  } cases[] = {{1, TriState::Yes},      {2, TriState::No},        {3, TriState::Undecided}, {4, TriState::No},
               {5, TriState::No},       {6, TriState::Undecided}, {7, TriState::Undecided}, {std::nullopt, TriState::Undecided}};
  for (const auto& c : cases) {
    t::set_focused_element(window_, c.focus);
    EXPECT_EQ(focused_text_input_state(), c.want) << (c.focus ? *c.focus : 0);
  }
  EXPECT_EQ(is_text_input_role("AXSearchField"), TriState::Yes);
  EXPECT_EQ(is_text_input_role("axtextfield"), TriState::Undecided);
  EXPECT_EQ(is_text_input_role(std::nullopt), TriState::Undecided);
}

// ---- pressing -----------------------------------------------------------------------------

class PressTest : public UiaTest {
 protected:
  // Observes the window into the store and gives the ref of the element titled `title`.
  std::string ref_of(const std::string& title) {
    const auto snapshot = observe();
    const auto page = record_observation(store_, snapshot, "obs-" + std::to_string(++taken_), 0);
    for (const auto& e : page.elements)
      if (e.title == title && e.ref) return *e.ref;
    ADD_FAILURE() << "no ref for " << title;
    return {};
  }
  PressResult press(const std::string& ref) { return press_element_by_ref(id_, ref, frame_, store_.observations); }

  ObservationStore store_;
  int taken_ = 0;
};

TEST_F(PressTest, InvokeWhenThereIsOneAndTheLiveCentreOtherwise) {
  UiaElement item{.type = win::uia_listitem_control_type_id, .name = u"Row", .rect = {0, 64, 256, 128}};
  UiaElement save = button(u"Save");
  save.invoke = true;
  UiaElement broken = button(u"Broken", {100, 0, 200, 32});
  broken.invoke = true;
  broken.faults = {{"uia_invoke", win::e_fail}};
  t::set_element_children(window_, {save, item, broken});
  const auto save_ref = ref_of("Save");
  const auto row_ref = ref_of("Row");
  const auto broken_ref = ref_of("Broken");

  EXPECT_EQ(press(save_ref), (PressResult{PressOutcome::Pressed, "pressed by identity", {}}));
  EXPECT_EQ(press(broken_ref),
            (PressResult{PressOutcome::Pressed, "clicked at the element's live centre", ClickPoint{150.0 / 512, 16.0 / 256}}));
  // The row moved since it was observed: clicked where it is now.
  item.rect = {256, 128, 512, 192};
  t::set_element_children(window_, {save, item, broken});
  EXPECT_EQ(press(row_ref),
            (PressResult{PressOutcome::Pressed, "clicked at the element's live centre", ClickPoint{0.75, 0.625}}));
  EXPECT_EQ(t::uia_calls(), (std::vector<t::UiaCall>{{"uia_invoke", window_, u"Save"}}));
}

TEST_F(PressTest, RefusalsComeFromTheResolutionOrTheWindow) {
  UiaElement save = button(u"Save");
  save.invoke = true;
  t::set_element_children(window_, {save, button(u"Other", {100, 0, 200, 32})});
  const auto ref = ref_of("Save");
  // Seven newer observations of a changing window: the first is still held.
  for (int i = 0; i < 7; ++i) {
    t::set_element_children(window_, {save, button(u"Other" + std::u16string(1, char16_t(u'a' + i)), {100, 0, 200, 32})});
    (void)ref_of("Save");
  }
  EXPECT_EQ(press(ref).outcome, PressOutcome::Pressed);

  t::set_element_children(window_, {save, save});
  EXPECT_EQ(press(ref), (PressResult{PressOutcome::Ambiguous, "2 elements now match that identity; re-observe", {}}));
  EXPECT_EQ(press("nonsense"), (PressResult{PressOutcome::Stale, "the ref is not one this receiver minted", {}}));

  ASSERT_TRUE(win::post_message(window_, win::wm_close, 0, 0));
  EXPECT_EQ(press("nonsense"),
            (PressResult{PressOutcome::NoTarget, "the mirrored window has no accessible controls", {}}));
}

// ---- drop-downs ---------------------------------------------------------------------------

UiaElement option(std::u16string name, win::CONTROLTYPEID type = win::uia_listitem_control_type_id) {
  return {.type = type, .name = std::move(name), .selection_item = true, .after_expand = true};
}

UiaElement dropdown(std::u16string name, std::vector<UiaElement> options) {
  return {.type = win::uia_combobox_control_type_id, .name = std::move(name), .expand_collapse = true,
          .children = std::move(options)};
}

class DropdownTest : public UiaTest {
 protected:
  std::expected<std::string, std::string> choose(std::string_view name, std::string_view wanted) {
    return choose_native_option(id_, name, wanted, generation_, generation_.load());
  }
  std::vector<std::string> presses() const {
    std::vector<std::string> out;
    for (const auto& c : t::uia_calls()) out.push_back(c.call);
    return out;
  }
  std::atomic<std::uint64_t> generation_{7};
};

TEST_F(DropdownTest, ChoicesAndRefusals) {
  using Want = std::expected<std::string, std::string>;
  const std::vector<std::string> opened = {"uia_expand", "uia_collapse"};
  const std::vector<std::string> selected = {"uia_expand", "uia_select", "uia_collapse"};
  const struct {
    const char* what;
    std::vector<UiaElement> tree;
    std::string name, wanted;
    Want want;
    std::vector<std::string> calls;
  } cases[] = {
      {"trimmed, case-folded name; the editable combo box is no candidate",
       {{.type = win::uia_combobox_control_type_id, .name = u"Country", .value = true, .expand_collapse = true},
        dropdown(u"Country", {option(u"Germany"), option(u"Georgia")})},
       "  country ", "germ", "Germany", selected},
      {"a unique exact match", {dropdown(u"Country", {option(u"Germany"), option(u"Georgia")})}, "Country", "Georgia ",
       "Georgia", selected},
      {"a prefix of two", {dropdown(u"Country", {option(u"Germany"), option(u"Georgia")})}, "Country", "ge",
       std::unexpected("option 'ge' was not an unambiguous choice"), opened},
      {"two exact matches", {dropdown(u"Fruit", {option(u"Apple"), option(u"apple")})}, "Fruit", "apple",
       std::unexpected("option 'apple' was not an unambiguous choice"), opened},
      {"two drop-downs of the name", {dropdown(u"Size", {}), dropdown(u"size", {})}, "Size ", "S",
       std::unexpected("'Size ' matches more than one drop-down"), {}},
      {"no name", {dropdown(u"Size", {})}, "", "S", std::unexpected("no native drop-down named '' was found"), {}},
      {"not expandable", {{.type = win::uia_combobox_control_type_id, .name = u"Size"}}, "Size", "S",
       std::unexpected("'Size' is not an expandable drop-down"), {}},
      {"items that are no list or menu items",
       {dropdown(u"Size", {option(u"Small", win::uia_button_control_type_id)})}, "Size", "Small",
       std::unexpected("option 'Small' was not an unambiguous choice"), opened},
      {"a selection that does not stick",
       {dropdown(u"Size", {{.type = win::uia_menuitem_control_type_id, .name = u"Small", .selection_item = true,
                            .selection_sticks = false}})},
       "Size", "Small", std::unexpected("option 'Small' could not be selected"), selected},
      {"an item without SelectionItem is no option",
       {dropdown(u"Size", {{.type = win::uia_listitem_control_type_id, .name = u"Small"}, option(u"Smaller")})},
       "Size", "Small", "Smaller", selected},
  };
  for (const auto& c : cases) {
    fresh_machine(c.tree);
    EXPECT_EQ(choose(c.name, c.wanted), c.want) << c.what;
    EXPECT_EQ(presses(), c.calls) << c.what;
  }
}

TEST_F(DropdownTest, AListThatFillsInLateIsFoundOnTheThirdAttempt) {
  UiaElement late = option(u"Chile");
  late.appears_after_ms = 60;
  t::set_element_children(window_, {dropdown(u"Country", {late})});
  const auto start = t::clock_ms();
  EXPECT_EQ(choose("Country", "chile"), "Chile");
  EXPECT_EQ(waited(start), 80);

  t::set_element_children(window_, {dropdown(u"Country", {})});
  const auto again = t::clock_ms();
  EXPECT_EQ(choose("Country", "chile"), std::unexpected("option 'chile' was not an unambiguous choice"));
  EXPECT_EQ(waited(again), 200);
}

TEST_F(DropdownTest, SearchLimits) {
  const auto chain = [](int levels, UiaElement leaf) {
    for (int i = 0; i < levels; ++i) leaf = UiaElement{.type = win::uia_group_control_type_id, .children = {leaf}};
    return leaf;
  };
  std::vector<UiaElement> crowd(2047, UiaElement{.type = win::uia_group_control_type_id});
  std::vector<UiaElement> many_items(511, option(u"Item"));
  const struct {
    const char* what;
    std::vector<UiaElement> tree;
    std::string want;
    bool opened;
  } cases[] = {
      {"2048 controls with the window", crowd, "no native drop-down named 'Size' was found", false},
      {"2049", [&] { auto c = crowd; c.push_back({}); return c; }(), "the window has too many controls to inspect safely",
       false},
      {"level 29", {chain(28, dropdown(u"Size", {}))}, "option 'X' was not an unambiguous choice", true},
      {"level 30", {chain(29, dropdown(u"Other", {}))}, "the window's control tree is too deep to inspect safely", false},
      {"512 items with the drop-down", {dropdown(u"Size", many_items)}, "option 'X' was not an unambiguous choice", true},
      {"513", {dropdown(u"Size", [&] { auto m = many_items; m.push_back(option(u"One")); return m; }())},
       "the drop-down has too many items to inspect safely", true},
      {"items at level 4", {dropdown(u"Size", {chain(3, option(u"X"))})},
       "the drop-down's option tree is too deep to inspect safely", true},
  };
  for (const auto& c : cases) {
    fresh_machine(c.tree);
    EXPECT_EQ(choose("Size", "X"), std::unexpected(c.want)) << c.what;
    EXPECT_LE(t::uia_elements_read(window_), 2048u + 512u) << c.what;
    EXPECT_LE(t::uia_deepest_level_read(window_), 30u) << c.what;
    EXPECT_EQ(presses(), c.opened ? (std::vector<std::string>{"uia_expand", "uia_collapse"}) : std::vector<std::string>{})
        << c.what;
  }
}

TEST_F(DropdownTest, AMirrorChangeWhileTheListIsReadStopsTheChoice) {
  t::reset();  // real time: the list is read five times, 40 ms apart
  window_ = t::add_window({.pid = kPid, .title = u"Form", .rect = {0, 0, 512, 256}});
  id_ = window_id_text(kPid, reinterpret_cast<std::uintptr_t>(window_));
  t::set_element_children(window_, {dropdown(u"Country", {option(u"Chile", win::uia_button_control_type_id)})});
  std::thread switcher([&] {
    while (t::uia_calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++generation_;
  });
  EXPECT_EQ(choose_native_option(id_, "Country", "Chile", generation_, 7),
            std::unexpected("the mirror target changed before selection"));
  switcher.join();
  EXPECT_EQ(presses(), (std::vector<std::string>{"uia_expand", "uia_collapse"}));

  generation_ = 9;
  EXPECT_EQ(choose_native_option(id_, "Country", "Chile", generation_, 8),
            std::unexpected("the mirror target changed before selection"));
  ASSERT_TRUE(win::post_message(window_, win::wm_close, 0, 0));
  EXPECT_EQ(choose("Country", "Chile"), std::unexpected("the mirrored window is no longer available"));
}

// The mirror target moves just before each of the choice's checks in turn: after the search, at
// an option attempt, and before Select. Nothing is selected, and an opened list is closed.
TEST_F(DropdownTest, EachCheckOfTheMirrorTargetStopsTheChoice) {
  const struct {
    const char* call;
    std::size_t nth;
    std::vector<std::string> calls;
  } cases[] = {
      {"uia_get_current_name", 1, {}},                                      // the search reads the name
      {"uia_expand", 1, {"uia_expand", "uia_collapse"}},                    // before the first attempt
      {"uia_get_current_pattern_as", 2, {"uia_expand", "uia_collapse"}},    // the option's pattern, before Select
  };
  for (const auto& c : cases) {
    fresh_machine({dropdown(u"Size", {option(u"Small")})});
    generation_ = 7;
    t::on_uia_call(c.call, c.nth, [this] { ++generation_; });
    EXPECT_EQ(choose_native_option(id_, "Size", "Small", generation_, 7),
              std::unexpected("the mirror target changed before selection"))
        << c.call;
    EXPECT_EQ(presses(), c.calls) << c.call;
  }
}

TEST(MatchOptionName, ExactThenUniquePrefix) {
  const std::vector<std::string> names = {"Germany", "Georgia", " Ghana ", "Apple", "apple"};
  EXPECT_EQ(match_option_name(names, "GHANA"), 2u);
  EXPECT_EQ(match_option_name(names, "gh"), 2u);
  EXPECT_EQ(match_option_name(names, "app"), std::nullopt);
  EXPECT_EQ(match_option_name(names, "  "), std::nullopt);
  EXPECT_EQ(match_option_name(names, "z"), std::nullopt);
}

// Every call the three entry points make, made to fail in turn: each still gives an answer and
// leaves nothing behind (the fixture checks the balance).
TEST_F(UiaTest, AnyFailingCallGivesAnAnswer) {
  const char* calls[] = {"co_initialize_ex", "co_create_instance", "uia_element_from_handle",
                         "uia_get_control_view_walker", "uia_get_first_child_element", "uia_get_next_sibling_element",
                         "uia_get_current_pattern", "uia_get_current_pattern_as", "uia_get_current_control_type",
                         "uia_get_current_name", "uia_get_current_is_password", "uia_get_current_class_name",
                         "uia_get_current_help_text", "uia_get_current_automation_id", "uia_get_current_is_offscreen",
                         "uia_get_current_bounding_rectangle", "uia_invoke", "uia_expand", "uia_collapse",
                         "uia_select", "uia_get_current_is_selected", "uia_get_focused_element"};
  UiaElement save = button(u"Save");
  save.invoke = true;
  const std::vector<UiaElement> tree = {save, dropdown(u"Size", {option(u"Small")})};
  for (const char* call : calls) {
    fresh_machine(tree);
    t::set_focused_element(window_, 1);
    ObservationStore store;
    const auto page = record_observation(store, observe(), "o", 0);
    const std::string ref = page.elements.empty() || !page.elements[0].ref ? "snap:o#0" : *page.elements[0].ref;
    t::fail_call(call, static_cast<win::DWORD>(win::e_fail));
    (void)observe();
    (void)press_element_by_ref(id_, ref, frame_, store.observations);
    std::atomic<std::uint64_t> generation{1};
    (void)choose_native_option(id_, "Size", "Small", generation, 1);
    (void)focused_text_input_state();
    EXPECT_EQ(t::open_apartments(), 0u) << call;
    EXPECT_EQ(t::uncollected_error_infos(), 0u) << call;
  }
}

}  // namespace
}  // namespace mw::os
