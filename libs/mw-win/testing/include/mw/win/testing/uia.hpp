// UI Automation and COM apartments: element trees of the simulated windows, the focused
// element, the record of presses, and the counts that prove a caller balanced everything.
// Also the machine's virtual clock, on which Sleep returns at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mw/win/uia.hpp"

namespace mw::win::testing {

struct UiaElement {
  CONTROLTYPEID type = uia_pane_control_type_id;
  std::u16string name;
  std::u16string automation_id;
  std::u16string help_text;
  std::u16string class_name;
  RECT rect{0, 0, 100, 30};
  bool offscreen = false;
  bool password = false;
  bool value = false;            // the Value pattern
  bool invoke = false;           // the Invoke pattern
  bool expand_collapse = false;  // the ExpandCollapse pattern
  bool selection_item = false;   // the SelectionItem pattern
  bool selected = false;
  bool selection_sticks = true;  // false: Select succeeds, but the item never reports selected
  std::int64_t appears_after_ms = 0;
  bool after_expand = false;     // the delay runs from its drop-down's Expand
  // Calls that fail on this element: the call's name ("uia_get_current_name"), or for the
  // pattern queries the name and the pattern id ("uia_get_current_pattern:10002").
  std::map<std::string, HRESULT> faults;
  std::vector<UiaElement> children;
};

// Gives `window` the tree whose root is its window element; it shows from now (the clock the
// delays count on). Replaces any tree it had; elements handed out before become unavailable
// when their place no longer exists.
void set_element_tree(HWND window, const UiaElement& root);
// A window element with these children, its control type, title, class and rectangle those of
// the window.
void set_element_children(HWND window, const std::vector<UiaElement>& children);

// Puts the keyboard focus on an element of the window's tree, numbered in pre-order (the
// window element is 0); nullopt: nothing has the focus.
void set_focused_element(HWND window, std::optional<std::size_t> preorder_index);

struct UiaCall {
  std::string call;  // "uia_invoke", "uia_expand", "uia_collapse", "uia_select"
  HWND window = nullptr;
  std::u16string name;
  bool operator==(const UiaCall&) const = default;
};
std::vector<UiaCall> uia_calls();

// How many elements of the window's tree any call touched, and the deepest level touched (the
// window element is level 0).
std::size_t uia_elements_read(HWND window);
std::size_t uia_deepest_level_read(HWND window);

// Apartment entries not left yet (threads that ended inside one included).
std::size_t open_apartments();
// Error information objects that failed calls left and nobody fetched.
std::size_t uncollected_error_infos();
// BSTRs not freed in this process.
std::int64_t live_bstrs();
// CUIAutomation objects made on this machine.
std::size_t automation_instances_made();

// Runs `action` just before the `nth` call (1: the first) of the element or pattern method
// `call` ("uia_get_current_name", "uia_expand", ...) on the current machine.
void on_uia_call(std::string call, std::size_t nth, std::function<void()> action);

// Switches the machine to the virtual clock (display.hpp's, started on a fixed day): a sleep
// returns at once and advances it.
void use_virtual_clock();
// The monotonic milliseconds of the machine's clock.
std::int64_t clock_ms();
// Advances the virtual clock without a sleep.
void advance_clock(std::int64_t ms);

}  // namespace mw::win::testing
