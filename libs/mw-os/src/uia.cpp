#include "mw/os/uia.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include "mw/base/text.hpp"
#include "mw/os/screen_ref.hpp"
#include "mw/win/clock.hpp"

namespace mw::os {
namespace {

using win::ComPtr;
using win::HRESULT;
using win::IUIAutomation;
using win::IUIAutomationElement;
using win::IUIAutomationTreeWalker;

// A failed call leaves error information on the thread; it is fetched and dropped so that
// nothing of the failure outlives the call.
bool ok(HRESULT result) {
  if (win::succeeded(result)) return true;
  win::IErrorInfo* info = nullptr;
  if (win::GetErrorInfo(0, &info) == win::s_ok && info) info->Release();
  return false;
}

// COM joined for the calling thread and one CUIAutomation, both released on the way out.
class UiaSession {
 public:
  enum class Failure { None, Apartment, Instance };
  UiaSession() {
    const HRESULT joined = win::CoInitializeEx(nullptr, win::coinit_multithreaded);
    if (!ok(joined)) {
      failure_ = Failure::Apartment;
      return;
    }
    joined_ = true;
    if (!ok(win::CoCreateInstance(win::clsid_cuiautomation, nullptr, win::clsctx_inproc_server,
                                  win::iid_of<IUIAutomation>, automation_.put_void())) ||
        !automation_) {
      automation_.reset();
      failure_ = Failure::Instance;
    }
  }
  ~UiaSession() {
    automation_.reset();
    if (joined_) win::CoUninitialize();
  }
  UiaSession(const UiaSession&) = delete;
  UiaSession& operator=(const UiaSession&) = delete;

  Failure failure() const { return failure_; }
  IUIAutomation* automation() const { return automation_.get(); }

 private:
  bool joined_ = false;
  Failure failure_ = Failure::None;
  ComPtr<IUIAutomation> automation_;
};

std::optional<std::string> read_text(IUIAutomationElement* e, HRESULT (IUIAutomationElement::*getter)(win::BSTR*)) {
  win::BSTR text = nullptr;
  if (!ok((e->*getter)(&text))) return std::nullopt;
  std::string out = text ? mw::utf16_to_utf8_lossy(mw::utf16_view(text, win::SysStringLen(text))) : std::string();
  win::SysFreeString(text);
  return out;
}

std::optional<win::CONTROLTYPEID> control_type(IUIAutomationElement* e) {
  win::CONTROLTYPEID type = 0;
  if (!ok(e->get_CurrentControlType(&type))) return std::nullopt;
  return type;
}

// Whether the element gives the pattern (a failed query counts as no).
bool has_pattern(IUIAutomationElement* e, win::PATTERNID pattern) {
  ComPtr<win::IUnknown> object;
  return ok(e->GetCurrentPattern(pattern, object.put())) && object;
}

ComPtr<IUIAutomationElement> first_child(IUIAutomationTreeWalker* walker, IUIAutomationElement* e) {
  ComPtr<IUIAutomationElement> child;
  if (!ok(walker->GetFirstChildElement(e, child.put()))) child.reset();
  return child;
}

ComPtr<IUIAutomationElement> next_sibling(IUIAutomationTreeWalker* walker, IUIAutomationElement* e) {
  ComPtr<IUIAutomationElement> next;
  if (!ok(walker->GetNextSiblingElement(e, next.put()))) next.reset();
  return next;
}

std::string trimmed(std::string_view s) { return std::string(mw::trim_white_space(s)); }
std::string folded(std::string_view s) { return mw::to_lower(mw::trim_white_space(s)); }

// The role of a listed element; nullopt: not listed.
std::optional<std::string> snapshot_role(win::CONTROLTYPEID type, bool password, bool value) {
  switch (type) {
    case 50000: return "AXButton";
    case 50002: return "AXCheckBox";
    case 50003: return value ? "AXTextField" : "AXComboBox";
    case 50004: return password ? "AXSecureTextField" : "AXTextField";
    case 50005: return "AXLink";
    case 50007: return "AXCell";
    case 50011: return "AXMenuItem";
    case 50013: return "AXRadioButton";
    case 50015: return "AXSlider";
    case 50016: return "AXSlider";
    case 50019: return "AXTab";
    case 50024: return "AXCell";
    case 50030: return value ? std::optional<std::string>("AXTextArea") : std::nullopt;
    case 50031: return "AXButton";
    default: return std::nullopt;
  }
}

// The window's handle when the id still names a window of the id's process.
std::optional<win::HWND> live_window(std::string_view window_id) {
  const auto id = parse_window_id(window_id);
  if (!id || id->handle == 0) return std::nullopt;
  const auto window = reinterpret_cast<win::HWND>(static_cast<std::uintptr_t>(id->handle));
  win::DWORD pid = 0;
  (void)win::get_window_thread_process_id(window, &pid);
  if (pid != id->pid) return std::nullopt;
  return window;
}

ComPtr<IUIAutomationElement> element_from_handle(IUIAutomation* automation, win::HWND window) {
  ComPtr<IUIAutomationElement> element;
  if (!ok(automation->ElementFromHandle(window, element.put()))) element.reset();
  return element;
}

}  // namespace

// ---- identities -------------------------------------------------------------------------------

IdentityField IdentityField::of(std::string_view t) {
  if (t.empty()) return {};
  return {State::Text, std::string(t)};
}

bool is_value_role(std::string_view role) {
  static constexpr std::array<std::string_view, 13> kRoles = {
      "AXList",        "AXSlider",      "AXSwitch",       "AXTextArea",     "AXComboBox",
      "AXCheckBox",    "AXTextField",   "AXScrollBar",    "AXSearchField",  "AXPopUpButton",
      "AXRadioButton", "AXIncrementor", "AXSecureTextField"};
  return std::find(kRoles.begin(), kRoles.end(), role) != kRoles.end();
}

ElementIdentity make_identity(std::string role, IdentityField identifier, IdentityField trimmed_name,
                              const IdentityField& value, IdentityField description) {
  IdentityField label = std::move(trimmed_name);
  if (label.is_text() && is_value_role(role)) {
    if (value.state == IdentityField::State::Unreadable) label = IdentityField::unreadable();
    else if (value.is_text() && value.text == label.text) label = {};
  }
  return {std::move(role), std::move(identifier), std::move(label), std::move(description)};
}

// ---- snapshots --------------------------------------------------------------------------------

std::optional<ObservedElement> element_from_uia(IUIAutomationElement* element, const TargetFrame& frame) {
  const auto type = control_type(element);
  if (!type) return std::nullopt;
  win::BOOL offscreen = win::bool_false;
  if (ok(element->get_CurrentIsOffscreen(&offscreen)) && offscreen) return std::nullopt;
  win::BOOL password = win::bool_false;
  if (!ok(element->get_CurrentIsPassword(&password))) password = win::bool_false;
  const bool value = has_pattern(element, win::uia_value_pattern_id);
  auto role = snapshot_role(*type, password != win::bool_false, value);
  if (!role) return std::nullopt;
  win::RECT r{};
  if (!ok(element->get_CurrentBoundingRectangle(&r))) return std::nullopt;
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  const double w = static_cast<double>(r.right) - r.left;
  const double h = static_cast<double>(r.bottom) - r.top;
  if (w < 3 || h < 3) return std::nullopt;
  ElementFrame f{(r.left - frame.x) / frame.width, (r.top - frame.y) / frame.height, w / frame.width,
                 h / frame.height};
  const double cx = f.x + f.width / 2;
  const double cy = f.y + f.height / 2;
  if (!(cx >= 0 && cx <= 1 && cy >= 0 && cy <= 1)) return std::nullopt;

  const std::string name = read_text(element, &IUIAutomationElement::get_CurrentName).value_or("");
  const std::string automation_id = read_text(element, &IUIAutomationElement::get_CurrentAutomationId).value_or("");
  const std::string help = read_text(element, &IUIAutomationElement::get_CurrentHelpText).value_or("");

  ObservedElement out;
  out.identity = make_identity(*role, IdentityField::of(trimmed(automation_id)), IdentityField::of(trimmed(name)),
                               IdentityField::unreadable(), IdentityField::of(trimmed(help)));
  out.role = std::move(*role);
  out.title = name;
  if (!trimmed(automation_id).empty()) out.identifier = automation_id;
  out.frame = f;
  return out;
}

bool walk_control_tree(IUIAutomationTreeWalker* walker, IUIAutomationElement* parent, const TargetFrame& frame,
                       std::size_t depth, std::vector<ObservedElement>& out) {
  auto child = first_child(walker, parent);
  bool complete = true;
  while (child) {
    if (out.size() >= kMaxObservedElements) return false;
    if (auto e = element_from_uia(child.get(), frame)) {
      e->live = child;
      out.push_back(std::move(*e));
    }
    if (depth + 1 >= kMaxObservedDepth) {
      if (first_child(walker, child.get())) complete = false;
    } else {
      complete = walk_control_tree(walker, child.get(), frame, depth + 1, out) && complete;
    }
    if (out.size() >= kMaxObservedElements) return false;
    child = next_sibling(walker, child.get());
  }
  return complete;
}

ComPtr<IUIAutomationElement> find_document_element(IUIAutomationTreeWalker* walker, IUIAutomationElement* window) {
  std::vector<ComPtr<IUIAutomationElement>> level{ComPtr<IUIAutomationElement>(window)};
  for (std::size_t n = 1; n <= kMaxObservedDepth; ++n) {
    std::vector<ComPtr<IUIAutomationElement>> next;
    for (const auto& e : level) {
      for (auto child = first_child(walker, e.get()); child; child = next_sibling(walker, child.get())) {
        if (control_type(child.get()) == win::uia_document_control_type_id) return child;
        next.push_back(child);
      }
    }
    if (next.empty()) return {};
    level = std::move(next);
  }
  return {};
}

bool is_browser_window(IUIAutomationElement* element) {
  const std::string name = mw::to_lower(read_text(element, &IUIAutomationElement::get_CurrentClassName).value_or(""));
  return name.find("chrome") != std::string::npos || name.find("mozilla") != std::string::npos ||
         name.find("web") != std::string::npos;
}

std::optional<LiveSnapshot> snapshot_window_elements(IUIAutomation* automation, std::string_view window_id,
                                                     const TargetFrame& frame) {
  const auto id = parse_window_id(window_id);
  const auto window = live_window(window_id);
  if (!id || !window) return std::nullopt;
  auto window_element = element_from_handle(automation, *window);
  if (!window_element) return std::nullopt;
  ComPtr<IUIAutomationTreeWalker> walker;
  if (!ok(automation->get_ControlViewWalker(walker.put())) || !walker) return std::nullopt;

  auto root = find_document_element(walker.get(), window_element.get());
  if (!root && is_browser_window(window_element.get())) {
    win::sleep(120);  // a browser exposes its page's document a moment after it shows
    root = find_document_element(walker.get(), window_element.get());
  }
  if (!root) root = window_element;

  LiveSnapshot out;
  out.pid = id->pid;
  out.complete = walk_control_tree(walker.get(), root.get(), frame, 0, out.elements);
  if (out.elements.empty()) {
    win::sleep(80);  // a window that is still building its controls gets one more look
    if (auto again = element_from_handle(automation, *window)) {
      auto document = find_document_element(walker.get(), again.get());
      root = document ? document : again;
      out.complete = walk_control_tree(walker.get(), root.get(), frame, 0, out.elements);
    }
  }
  if (out.elements.empty() && control_type(root.get()) == win::uia_document_control_type_id &&
      has_pattern(root.get(), win::uia_value_pattern_id) && !is_browser_window(root.get())) {
    // A plain document window shows its text as one Document without child controls.
    if (auto e = element_from_uia(root.get(), frame)) {
      e->live = root;
      out.elements.push_back(std::move(*e));
    }
  }
  if (out.elements.size() > kMaxObservedElements) out.elements.resize(kMaxObservedElements);
  return out;
}

ObservationSnapshot observe_window_elements(std::string_view window_id, const TargetFrame& frame) {
  ObservationSnapshot out;
  std::optional<LiveSnapshot> live;
  {
    UiaSession session;
    if (session.failure() != UiaSession::Failure::None) return out;
    live = snapshot_window_elements(session.automation(), window_id, frame);
    if (live) {
      for (auto& e : live->elements) e.live.reset();
    }
  }
  if (!live) return out;
  out.window_id = std::string(window_id);
  out.elements = std::move(live->elements);
  out.pid = live->pid;
  out.complete = live->complete;
  return out;
}

// ---- focus ------------------------------------------------------------------------------------

TriState focused_text_input_state() {
  UiaSession session;
  if (session.failure() != UiaSession::Failure::None) return TriState::Undecided;
  ComPtr<IUIAutomationElement> focused;
  if (!ok(session.automation()->GetFocusedElement(focused.put())) || !focused) return TriState::Undecided;
  const auto type = control_type(focused.get());
  if (!type) return TriState::Undecided;
  win::BOOL password = win::bool_false;
  if (!ok(focused->get_CurrentIsPassword(&password))) password = win::bool_false;

  enum class Value { Present, Undetermined, Missing } value = Value::Undetermined;
  {
    ComPtr<win::IUnknown> pattern;
    const HRESULT result = focused->GetCurrentPattern(win::uia_value_pattern_id, pattern.put());
    if (win::succeeded(result)) value = pattern ? Value::Present : Value::Undetermined;
    else value = result == win::uia_e_notsupported ? Value::Missing : Value::Undetermined;
    (void)ok(result);
  }

  std::optional<std::string> role;
  switch (*type) {
    case win::uia_text_control_type_id: role = "AXStaticText"; break;
    case win::uia_combobox_control_type_id: role = value == Value::Present ? "AXTextField" : "AXComboBox"; break;
    case win::uia_document_control_type_id:
      if (value != Value::Present) return TriState::Undecided;
      role = "AXTextArea";
      break;
    default: role = snapshot_role(*type, password != win::bool_false, value == Value::Present);
  }
  if (!role) return TriState::Undecided;
  if (*role == "AXComboBox" && value == Value::Undetermined) return TriState::Undecided;
  return is_text_input_role(*role);
}

TriState is_text_input_role(std::optional<std::string_view> role) {
  if (!role) return TriState::Undecided;
  static constexpr std::array<std::string_view, 5> kYes = {"AXTextField", "AXTextArea", "AXSearchField",
                                                           "AXEditableText", "AXSecureTextField"};
  static constexpr std::array<std::string_view, 10> kNo = {"AXTab",      "AXLink",       "AXCell",
                                                           "AXButton",   "AXSlider",     "AXCheckBox",
                                                           "AXMenuItem", "AXComboBox",   "AXStaticText",
                                                           "AXRadioButton"};
  if (std::find(kYes.begin(), kYes.end(), *role) != kYes.end()) return TriState::Yes;
  if (std::find(kNo.begin(), kNo.end(), *role) != kNo.end()) return TriState::No;
  return TriState::Undecided;
}

// ---- pressing ---------------------------------------------------------------------------------

PressResult press_element_by_ref(std::string_view window_id, std::string_view ref, const TargetFrame& frame,
                                 const std::vector<Observation>& held) {
  using protocol::PressOutcome;
  const PressResult no_controls{PressOutcome::NoTarget, "the mirrored window has no accessible controls", {}};
  UiaSession session;
  if (session.failure() != UiaSession::Failure::None) return no_controls;
  auto live = snapshot_window_elements(session.automation(), window_id, frame);
  if (!live) return no_controls;

  std::vector<ElementIdentity> identities;
  identities.reserve(live->elements.size());
  for (const auto& e : live->elements) identities.push_back(e.identity);
  const auto resolution = resolve_element_ref(held, ref, live->pid, window_id, identities);
  switch (resolution.kind) {
    case RefResolution::Kind::Stale: return {PressOutcome::Stale, resolution.text, {}};
    case RefResolution::Kind::Ambiguous: return {PressOutcome::Ambiguous, resolution.text, {}};
    case RefResolution::Kind::Unreadable: return {PressOutcome::Unreadable, resolution.text, {}};
    case RefResolution::Kind::Found: break;
  }
  if (resolution.index >= live->elements.size()) {
    return {PressOutcome::Stale, "the element moved out of the observation", {}};
  }
  const auto& element = live->elements[resolution.index];
  ComPtr<win::IUIAutomationInvokePattern> invoke;
  if (ok(element.live->GetCurrentPatternAs(win::uia_invoke_pattern_id, win::iid_of<win::IUIAutomationInvokePattern>,
                                           invoke.put_void())) &&
      invoke && ok(invoke->Invoke())) {
    return {PressOutcome::Pressed, "pressed by identity", {}};
  }
  // No usable Invoke: the caller clicks where the element is now.
  return {PressOutcome::Pressed, "clicked at the element's live centre",
          ClickPoint{element.frame.x + element.frame.width * 0.5, element.frame.y + element.frame.height * 0.5}};
}

// ---- native drop-downs ------------------------------------------------------------------------

namespace {

constexpr std::size_t kDropdownLevels = 30;
constexpr std::size_t kDropdownElements = 2048;
constexpr std::size_t kOptionLevels = 4;
constexpr std::size_t kOptionElements = 512;
constexpr int kOptionAttempts = 5;

struct OptionEntry {
  ComPtr<IUIAutomationElement> element;
  std::string name;
};

// The items below an opened drop-down, breadth-first.
std::expected<std::vector<OptionEntry>, std::string> collect_options(IUIAutomationTreeWalker* walker,
                                                                     IUIAutomationElement* dropdown) {
  std::vector<ComPtr<IUIAutomationElement>> level{ComPtr<IUIAutomationElement>(dropdown)};
  std::size_t collected = 1;
  std::vector<OptionEntry> options;
  for (std::size_t n = 0; n < kOptionLevels; ++n) {
    std::vector<ComPtr<IUIAutomationElement>> next;
    for (const auto& e : level) {
      const auto type = control_type(e.get());
      if (type == win::uia_listitem_control_type_id || type == win::uia_menuitem_control_type_id) {
        if (has_pattern(e.get(), win::uia_selectionitem_pattern_id)) {
          const auto name = read_text(e.get(), &IUIAutomationElement::get_CurrentName);
          if (name && !trimmed(*name).empty()) options.push_back({e, *name});
        }
      }
      for (auto child = first_child(walker, e.get()); child; child = next_sibling(walker, child.get())) {
        if (collected >= kOptionElements) return std::unexpected("the drop-down has too many items to inspect safely");
        ++collected;
        next.push_back(child);
      }
    }
    if (next.empty()) return options;
    level = std::move(next);
  }
  return std::unexpected("the drop-down's option tree is too deep to inspect safely");
}

std::string quoted_failure(std::string_view before, std::string_view name, std::string_view after) {
  return std::string(before) + "'" + std::string(name) + "'" + std::string(after);
}

}  // namespace

std::expected<DropdownSearch, std::string> find_dropdown_by_name(IUIAutomationTreeWalker* walker,
                                                                 IUIAutomationElement* window, std::string_view name) {
  DropdownSearch found;
  const std::string wanted = folded(name);
  if (wanted.empty()) return found;
  std::vector<ComPtr<IUIAutomationElement>> level{ComPtr<IUIAutomationElement>(window)};
  std::size_t collected = 1;
  for (std::size_t n = 0; n < kDropdownLevels; ++n) {
    std::vector<ComPtr<IUIAutomationElement>> next;
    for (const auto& e : level) {
      if (control_type(e.get()) == win::uia_combobox_control_type_id && !has_pattern(e.get(), win::uia_value_pattern_id)) {
        const auto candidate = read_text(e.get(), &IUIAutomationElement::get_CurrentName);
        if (candidate && folded(*candidate) == wanted) {
          found.candidates.push_back(e);
          if (found.candidates.size() == 2) return found;
        }
      }
      for (auto child = first_child(walker, e.get()); child; child = next_sibling(walker, child.get())) {
        if (collected >= kDropdownElements) return std::unexpected("the window has too many controls to inspect safely");
        ++collected;
        next.push_back(child);
      }
    }
    if (next.empty()) return found;
    level = std::move(next);
  }
  return std::unexpected("the window's control tree is too deep to inspect safely");
}

std::optional<std::size_t> match_option_name(const std::vector<std::string>& names, std::string_view wanted) {
  const std::string w = folded(wanted);
  if (w.empty()) return std::nullopt;
  std::vector<std::string> f;
  f.reserve(names.size());
  for (const auto& n : names) f.push_back(folded(n));
  std::vector<std::size_t> exact, prefix;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == w) exact.push_back(i);
    if (f[i].starts_with(w)) prefix.push_back(i);
  }
  if (!exact.empty()) return exact.size() == 1 ? std::optional(exact.front()) : std::nullopt;
  return prefix.size() == 1 ? std::optional(prefix.front()) : std::nullopt;
}

std::expected<std::string, std::string> choose_native_option(std::string_view window_id, std::string_view name,
                                                             std::string_view option,
                                                             const std::atomic<std::uint64_t>& generation,
                                                             std::uint64_t expected) {
  const auto changed = [&] { return generation.load() != expected; };
  const std::unexpected<std::string> target_changed("the mirror target changed before selection");
  if (changed()) return target_changed;
  const auto window = live_window(window_id);
  if (!window) return std::unexpected("the mirrored window is no longer available");

  UiaSession session;
  if (session.failure() == UiaSession::Failure::Apartment) {
    return std::unexpected("Windows UI Automation could not initialize");
  }
  if (session.failure() == UiaSession::Failure::Instance) return std::unexpected("Windows UI Automation could not start");
  auto window_element = element_from_handle(session.automation(), *window);
  if (!window_element) return std::unexpected("the mirrored window has no accessible controls");
  ComPtr<IUIAutomationTreeWalker> walker;
  if (!ok(session.automation()->get_ControlViewWalker(walker.put())) || !walker) {
    return std::unexpected("Windows UI Automation could not inspect the window");
  }

  auto search = find_dropdown_by_name(walker.get(), window_element.get(), name);
  if (!search) return std::unexpected(search.error());
  if (changed()) return target_changed;
  if (search->candidates.empty()) return std::unexpected(quoted_failure("no native drop-down named ", name, " was found"));
  if (search->candidates.size() > 1) return std::unexpected(quoted_failure("", name, " matches more than one drop-down"));
  IUIAutomationElement* dropdown = search->candidates.front().get();

  ComPtr<win::IUIAutomationExpandCollapsePattern> expander;
  if (!ok(dropdown->GetCurrentPatternAs(win::uia_expandcollapse_pattern_id,
                                        win::iid_of<win::IUIAutomationExpandCollapsePattern>, expander.put_void())) ||
      !expander) {
    return std::unexpected(quoted_failure("", name, " is not an expandable drop-down"));
  }
  if (!ok(expander->Expand())) return std::unexpected(quoted_failure("", name, " could not be opened"));

  // From here on the list is open: every ending closes it again first.
  const auto finish = [&](std::expected<std::string, std::string> result) {
    (void)ok(expander->Collapse());
    return result;
  };

  std::vector<OptionEntry> options;
  for (int attempt = 0; attempt < kOptionAttempts; ++attempt) {
    if (changed()) return finish(target_changed);
    auto collected = collect_options(walker.get(), dropdown);
    if (!collected) return finish(std::unexpected(collected.error()));
    if (!collected->empty()) {
      options = std::move(*collected);
      break;
    }
    win::sleep(40);  // a list may fill in just after opening
  }
  std::vector<std::string> names;
  names.reserve(options.size());
  for (const auto& o : options) names.push_back(o.name);
  const auto chosen = match_option_name(names, option);
  if (!chosen) return finish(std::unexpected(quoted_failure("option ", option, " was not an unambiguous choice")));
  const OptionEntry& entry = options[*chosen];

  ComPtr<win::IUIAutomationSelectionItemPattern> selector;
  if (!ok(entry.element->GetCurrentPatternAs(win::uia_selectionitem_pattern_id,
                                             win::iid_of<win::IUIAutomationSelectionItemPattern>,
                                             selector.put_void())) ||
      !selector) {
    return finish(std::unexpected(quoted_failure("option ", entry.name, " cannot be selected safely")));
  }
  if (changed()) return finish(target_changed);
  win::BOOL selected = win::bool_false;
  if (!ok(selector->Select()) || !ok(selector->get_CurrentIsSelected(&selected)) || !selected) {
    return finish(std::unexpected(quoted_failure("option ", entry.name, " could not be selected")));
  }
  return finish(entry.name);
}

}  // namespace mw::os
