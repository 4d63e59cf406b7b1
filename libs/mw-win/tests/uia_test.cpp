#include <gtest/gtest.h>

#include <thread>

#include "mw/win/clock.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"
#include <fstream>
#include "mw/win/uia.hpp"

namespace mw::win {
namespace {

using testing::UiaElement;

TEST(ComApartments, EntriesAreCountedPerThreadAndAModelChangeIsRefused) {
  testing::SimulatedMachine machine;
  EXPECT_EQ(CoInitializeEx(nullptr, coinit_multithreaded), s_ok);
  EXPECT_EQ(CoInitializeEx(nullptr, coinit_multithreaded), s_false);
  EXPECT_EQ(CoInitializeEx(nullptr, coinit_apartmentthreaded), rpc_e_changed_mode);
  EXPECT_EQ(testing::open_apartments(), 2u);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(testing::open_apartments(), 0u);

  IUIAutomation* automation = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid_cuiautomation, nullptr, clsctx_inproc_server, iid_of<IUIAutomation>,
                             reinterpret_cast<void**>(&automation)),
            co_e_notinitialized);
  // A thread that ends inside its apartment leaves it open for good.
  std::thread([] { (void)CoInitializeEx(nullptr, coinit_multithreaded); }).join();
  EXPECT_EQ(testing::open_apartments(), 1u);
}

struct Session {
  Session() {
    EXPECT_TRUE(succeeded(CoInitializeEx(nullptr, coinit_multithreaded)));
    EXPECT_EQ(CoCreateInstance(clsid_cuiautomation, nullptr, clsctx_inproc_server, iid_of<IUIAutomation>,
                               automation.put_void()),
              s_ok);
  }
  ~Session() {
    automation.reset();
    CoUninitialize();
  }
  ComPtr<IUIAutomation> automation;
};

std::u16string name_of(IUIAutomationElement* e) {
  BSTR b = nullptr;
  EXPECT_EQ(e->get_CurrentName(&b), s_ok);
  std::u16string s(b, SysStringLen(b));
  SysFreeString(b);
  return s;
}

TEST(Uia, TheWalkerSeesDelayedChildrenOnlyOnceTheyAppearedAndPatternsAreRecorded) {
  testing::SimulatedMachine machine;
  testing::use_virtual_clock();
  const auto objects = testing::live_com_objects();
  const HWND w = testing::add_window({.pid = 4242, .title = u"Form"});
  UiaElement combo{.type = uia_combobox_control_type_id, .name = u"Country", .expand_collapse = true};
  combo.children.push_back({.type = uia_listitem_control_type_id, .name = u"Chile", .selection_item = true,
                            .appears_after_ms = 60, .after_expand = true});
  UiaElement late{.type = uia_button_control_type_id, .name = u"Late", .appears_after_ms = 70};
  testing::set_element_children(w, {combo, late});
  {
    Session s;
    ComPtr<IUIAutomationElement> root, first, next, item;
    ComPtr<IUIAutomationTreeWalker> walker;
    ASSERT_EQ(s.automation->ElementFromHandle(w, root.put()), s_ok);
    ASSERT_EQ(s.automation->get_ControlViewWalker(walker.put()), s_ok);
    ASSERT_EQ(walker->GetFirstChildElement(root.get(), first.put()), s_ok);
    EXPECT_EQ(name_of(first.get()), u"Country");
    ASSERT_EQ(walker->GetNextSiblingElement(first.get(), next.put()), s_ok);
    EXPECT_FALSE(next);
    ASSERT_EQ(walker->GetFirstChildElement(first.get(), item.put()), s_ok);
    EXPECT_FALSE(item);  // not expanded yet

    ComPtr<IUIAutomationExpandCollapsePattern> ec;
    ASSERT_EQ(first->GetCurrentPatternAs(uia_expandcollapse_pattern_id, iid_of<IUIAutomationExpandCollapsePattern>,
                                         ec.put_void()),
              s_ok);
    ASSERT_EQ(ec->Expand(), s_ok);
    sleep(40);
    ASSERT_EQ(walker->GetFirstChildElement(first.get(), item.put()), s_ok);
    EXPECT_FALSE(item);
    sleep(40);
    ASSERT_EQ(walker->GetFirstChildElement(first.get(), item.put()), s_ok);
    ASSERT_TRUE(item);
    ASSERT_EQ(walker->GetNextSiblingElement(first.get(), next.put()), s_ok);
    EXPECT_TRUE(next);  // 80 ms after the window showed: the late button too

    ComPtr<IUIAutomationSelectionItemPattern> sel;
    ASSERT_EQ(item->GetCurrentPatternAs(uia_selectionitem_pattern_id, iid_of<IUIAutomationSelectionItemPattern>,
                                        sel.put_void()),
              s_ok);
    ASSERT_EQ(sel->Select(), s_ok);
    BOOL selected = bool_false;
    EXPECT_EQ(sel->get_CurrentIsSelected(&selected), s_ok);
    EXPECT_EQ(selected, bool_true);
    ComPtr<IUnknown> none;
    EXPECT_EQ(item->GetCurrentPattern(uia_invoke_pattern_id, none.put()), s_ok);
    EXPECT_FALSE(none);
    ASSERT_EQ(ec->Collapse(), s_ok);
    EXPECT_EQ(walker->GetNextSiblingElement(item.get(), next.put()), uia_e_elementnotavailable);
  }
  EXPECT_EQ(testing::uia_calls(),
            (std::vector<testing::UiaCall>{{"uia_expand", w, u"Country"}, {"uia_select", w, u"Chile"},
                                           {"uia_collapse", w, u"Country"}}));
  EXPECT_EQ(testing::live_com_objects(), objects);
  EXPECT_EQ(testing::live_bstrs(), 0);
  EXPECT_EQ(testing::open_apartments(), 0u);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), s_ok);  // the call on the collapsed item left one
  ASSERT_NE(info, nullptr);
  info->Release();
  EXPECT_EQ(testing::uncollected_error_infos(), 0u);
}

TEST(Uia, ScriptedFaultsHitOneElementAndAClosedWindowMakesItsElementsUnavailable) {
  testing::SimulatedMachine machine;
  const HWND w = testing::add_window({.pid = 4242, .title = u"Form"});
  testing::set_element_children(
      w, {{.type = uia_edit_control_type_id, .name = u"A", .faults = {{"uia_get_current_pattern:10002", uia_e_notsupported}}}});
  Session s;
  ComPtr<IUIAutomationElement> root, edit;
  ComPtr<IUIAutomationTreeWalker> walker;
  ASSERT_EQ(s.automation->ElementFromHandle(w, root.put()), s_ok);
  ASSERT_EQ(s.automation->get_ControlViewWalker(walker.put()), s_ok);
  ASSERT_EQ(walker->GetFirstChildElement(root.get(), edit.put()), s_ok);
  ComPtr<IUnknown> p;
  EXPECT_EQ(edit->GetCurrentPattern(uia_value_pattern_id, p.put()), uia_e_notsupported);
  EXPECT_EQ(edit->GetCurrentPattern(uia_invoke_pattern_id, p.put()), s_ok);
  EXPECT_EQ(name_of(root.get()), u"Form");
  ASSERT_TRUE(post_message(w, wm_close, 0, 0));
  CONTROLTYPEID type = 0;
  EXPECT_EQ(edit->get_CurrentControlType(&type), uia_e_elementnotavailable);
  EXPECT_EQ(s.automation->ElementFromHandle(w, root.put()), uia_e_elementnotavailable);
}

class UiaFixture : public test::StandInTest {};

TEST_F(UiaFixture, ElementsComeFromTheDesktopFixture) {
  std::ofstream(root_ / "desktop.json") << R"({
    "processes": [{"pid": 812, "image": "C:\\Apps\\form.exe"}],
    "windows": [{"pid": 812, "title": "Form", "rect": [0, 0, 400, 300], "elements": [
      {"type": 50000, "name": "Save", "id": "save", "rect": [10, 10, 90, 40], "patterns": ["invoke"]},
      {"type": 50003, "name": "Size", "patterns": ["expand_collapse"],
       "children": [{"type": 50007, "name": "Small", "patterns": ["selection_item"], "after_expand": true}]}]}]})";
  const HWND w = testing::z_order().at(0);
  Session s;
  ComPtr<IUIAutomationElement> root, first, second;
  ComPtr<IUIAutomationTreeWalker> walker;
  ASSERT_EQ(s.automation->ElementFromHandle(w, root.put()), s_ok);
  ASSERT_EQ(s.automation->get_ControlViewWalker(walker.put()), s_ok);
  ASSERT_EQ(walker->GetFirstChildElement(root.get(), first.put()), s_ok);
  EXPECT_EQ(name_of(first.get()), u"Save");
  ComPtr<IUIAutomationInvokePattern> invoke;
  ASSERT_EQ(first->GetCurrentPatternAs(uia_invoke_pattern_id, iid_of<IUIAutomationInvokePattern>, invoke.put_void()), s_ok);
  EXPECT_EQ(invoke->Invoke(), s_ok);
  ASSERT_EQ(walker->GetNextSiblingElement(first.get(), second.put()), s_ok);
  EXPECT_EQ(name_of(second.get()), u"Size");
  std::ifstream log(root_ / "desktop-log.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line, R"({"automation_id":"save","call":"uia_invoke","name":"Save","window":)" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(w)) + "}");
}

TEST_F(UiaFixture, TheFixtureCanNameTheFocusedElement) {
  std::ofstream(root_ / "desktop.json") << R"({
    "processes": [{"pid": 812, "image": "C:\\Apps\\form.exe"}],
    "windows": [{"pid": 812, "title": "Form", "focused": 2, "elements": [
      {"type": 50000, "name": "Save"}, {"type": 50004, "name": "Notes", "patterns": ["value"]}]}]})";
  Session s;
  ComPtr<IUIAutomationElement> focused;
  ASSERT_EQ(s.automation->GetFocusedElement(focused.put()), s_ok);
  ASSERT_TRUE(focused);
  EXPECT_EQ(name_of(focused.get()), u"Notes");
  CONTROLTYPEID type = 0;
  EXPECT_EQ(focused->get_CurrentControlType(&type), s_ok);
  EXPECT_EQ(type, uia_edit_control_type_id);
}

}  // namespace
}  // namespace mw::win
