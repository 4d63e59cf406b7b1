// The accessible controls of a window, read through UI Automation: a flat list of at most 200
// elements with their role texts, titles, identities and frames as fractions of the window;
// whether the focused element takes text; pressing an element named by a reference; and
// choosing an entry of a native drop-down through its patterns alone.
//
// Everything is synchronous and keeps no state between calls. Each entry point that creates
// UI Automation joins the multithreaded apartment on the calling thread and leaves it before
// returning; no UI Automation object leaves the call. Failed platform calls are absorbed (their
// error information is fetched and dropped) and count as "nothing there".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/os/windows.hpp"
#include "mw/protocol/screen_messages.hpp"
#include "mw/win/uia.hpp"

namespace mw::os {

// One identifying text of an element: a trimmed non-empty text, nothing, or a value that could
// not be read for comparison.
struct IdentityField {
  enum class State : std::uint8_t { Text, Absent, Unreadable };
  State state = State::Absent;
  std::string text;  // only for Text

  static IdentityField of(std::string_view trimmed);  // Text, or Absent when empty
  static IdentityField unreadable() { return {State::Unreadable, {}}; }
  bool is_text() const { return state == State::Text; }
  bool operator==(const IdentityField&) const = default;
};

// What a reference records about an element.
struct ElementIdentity {
  std::string role;
  IdentityField identifier;
  IdentityField label;
  IdentityField description;
  bool operator==(const ElementIdentity&) const = default;
};

// The roles whose elements carry a value; their name may be that value, so it never serves as
// a label that is compared.
bool is_value_role(std::string_view role);

// The identity built from trimmed texts; `value` is the element's value as far as known.
ElementIdentity make_identity(std::string role, IdentityField identifier, IdentityField trimmed_name,
                              const IdentityField& value, IdentityField description);

// A rectangle in screen pixels: the window being inspected.
struct TargetFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const TargetFrame&) const = default;
};

// Fractions of the target frame.
struct ElementFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ElementFrame&) const = default;
};

struct ObservedElement {
  std::string role;
  std::string title;  // the name exactly as read
  ElementIdentity identity;
  std::optional<std::string> identifier;  // the automation id as read, when not blank
  ElementFrame frame;
  // The live element while a snapshot is in use on its thread; never outside it.
  win::ComPtr<win::IUIAutomationElement> live;
};

// A window's elements as plain data. A failed observation has an empty window id.
struct ObservationSnapshot {
  std::string window_id;
  std::vector<ObservedElement> elements;  // no live elements
  std::uint32_t pid = 0;
  bool complete = false;
};

// The live form, for the press that follows on the same thread.
struct LiveSnapshot {
  std::vector<ObservedElement> elements;
  std::uint32_t pid = 0;
  bool complete = false;
};

inline constexpr std::size_t kMaxObservedElements = 200;
inline constexpr std::size_t kMaxObservedDepth = 30;

ObservationSnapshot observe_window_elements(std::string_view window_id, const TargetFrame& frame);
std::optional<LiveSnapshot> snapshot_window_elements(win::IUIAutomation* automation, std::string_view window_id,
                                                     const TargetFrame& frame);
// Appends the listed elements below `parent` (depth-first, pre-order); whether the subtree was
// read whole.
bool walk_control_tree(win::IUIAutomationTreeWalker* walker, win::IUIAutomationElement* parent,
                       const TargetFrame& frame, std::size_t depth, std::vector<ObservedElement>& out);
std::optional<ObservedElement> element_from_uia(win::IUIAutomationElement* element, const TargetFrame& frame);
// The shallowest, earliest Document below the window element, within 30 levels.
win::ComPtr<win::IUIAutomationElement> find_document_element(win::IUIAutomationTreeWalker* walker,
                                                             win::IUIAutomationElement* window);
bool is_browser_window(win::IUIAutomationElement* element);

TriState focused_text_input_state();
TriState is_text_input_role(std::optional<std::string_view> role);

// ---- pressing -------------------------------------------------------------------------------

struct Observation;  // screen_ref.hpp

struct ClickPoint {
  double x = 0;  // fractions of the target frame
  double y = 0;
  bool operator==(const ClickPoint&) const = default;
};

struct PressResult {
  protocol::PressOutcome outcome = protocol::PressOutcome::NoTarget;
  std::string text;
  std::optional<ClickPoint> click_point;  // the caller still has to click there
  bool operator==(const PressResult&) const = default;
};

// Presses the one live element that still carries the identity the reference recorded:
// through Invoke, or else by handing back its live centre for the caller to click.
PressResult press_element_by_ref(std::string_view window_id, std::string_view ref, const TargetFrame& frame,
                                 const std::vector<Observation>& held);

// ---- native drop-downs ----------------------------------------------------------------------

// Selects `option` in the drop-down named `name` through ExpandCollapse and SelectionItem,
// never by keys or clicks; refuses (with the reason) whenever the choice is not unambiguous or
// `generation` moved away from `expected`. Gives the chosen option's name.
std::expected<std::string, std::string> choose_native_option(std::string_view window_id, std::string_view name,
                                                             std::string_view option,
                                                             const std::atomic<std::uint64_t>& generation,
                                                             std::uint64_t expected);

struct DropdownSearch {
  std::vector<win::ComPtr<win::IUIAutomationElement>> candidates;  // none, one, or two (stopped)
};
std::expected<DropdownSearch, std::string> find_dropdown_by_name(win::IUIAutomationTreeWalker* walker,
                                                                 win::IUIAutomationElement* window,
                                                                 std::string_view name);
// The option chosen for `wanted`: a unique exact match, else a unique prefix match.
std::optional<std::size_t> match_option_name(const std::vector<std::string>& names, std::string_view wanted);

}  // namespace mw::os
