// COM apartments, BSTRs, error information and UI Automation over the simulated desktop's
// element trees (UiaState). Lock order: the desktop first, then the element trees.
#include "mw/win/uia.hpp"

#include <atomic>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "com_classes.hpp"
#include "mw/win/shell_dialogs.hpp"
#include "com_object.hpp"
#include "desktop_internal.hpp"
#include "desktop_log.hpp"
#include "machine.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/core_audio.hpp"
#include "uia_internal.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace detail {

std::atomic<std::int64_t>& live_bstrs() {
  static std::atomic<std::int64_t> count{0};
  return count;
}

std::mutex& uia_call_hooks_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::vector<UiaCallHook>& uia_call_hooks() {
  static auto* hooks = new std::vector<UiaCallHook>;
  return *hooks;
}

namespace {

UiaState::Node node_from_json(const nlohmann::json& j) {
  UiaState::Node n;
  n.control_type = j.value("type", uia_pane_control_type_id);
  n.name = utf8_to_utf16_lossy(j.value("name", std::string()));
  n.automation_id = utf8_to_utf16_lossy(j.value("id", std::string()));
  n.help_text = utf8_to_utf16_lossy(j.value("help", std::string()));
  n.class_name = utf8_to_utf16_lossy(j.value("class", std::string()));
  const auto r = j.value("rect", std::vector<LONG>{0, 0, 100, 30});
  if (r.size() != 4) throw std::runtime_error("an element's rect is [left, top, right, bottom]");
  n.rect = {r[0], r[1], r[2], r[3]};
  n.offscreen = j.value("offscreen", false);
  n.password = j.value("password", false);
  for (const auto& p : j.value("patterns", std::vector<std::string>())) {
    if (p == "value") n.value = true;
    else if (p == "invoke") n.invoke = true;
    else if (p == "expand_collapse") n.expand_collapse = true;
    else if (p == "selection_item") n.selection_item = true;
    else throw std::runtime_error("unknown pattern " + p);
  }
  n.selected = j.value("selected", false);
  n.appears_after_ms = j.value("appears_after_ms", std::int64_t{0});
  n.after_expand = j.value("after_expand", false);
  return n;
}

void add_json_children(std::vector<UiaState::Node>& nodes, std::size_t parent, const nlohmann::json& list) {
  for (const auto& c : list) {
    UiaState::Node n = node_from_json(c);
    n.parent = parent;
    n.depth = nodes[parent].depth + 1;
    const std::size_t index = nodes.size();
    nodes.push_back(std::move(n));
    nodes[parent].children.push_back(index);
    if (c.contains("children")) add_json_children(nodes, index, c["children"]);
  }
}

}  // namespace

UiaState::Node bare_window_node(const DesktopState::Window& window) {
  UiaState::Node root;
  root.control_type = uia_window_control_type_id;
  root.name = window.title;
  root.class_name = window.class_name;
  root.rect = reported_rect(window);
  return root;
}

UiaState::Tree tree_from_fixture(const DesktopState::Window& window, std::int64_t now) {
  UiaState::Tree tree;
  tree.pid = window.pid;
  tree.shown_at = now;
  tree.nodes.push_back(bare_window_node(window));
  if (!window.uia_fixture.empty()) {
    try {
      const auto doc = nlohmann::json::parse(window.uia_fixture);
      if (doc.is_object()) {  // the window element itself, with its children
        UiaState::Node root = node_from_json(doc);
        if (!doc.contains("rect")) root.rect = tree.nodes[0].rect;
        if (!doc.contains("type")) root.control_type = uia_window_control_type_id;
        tree.nodes[0] = std::move(root);
        if (doc.contains("children")) add_json_children(tree.nodes, 0, doc["children"]);
      } else {
        add_json_children(tree.nodes, 0, doc);
      }
    } catch (const std::exception&) {
      tree.nodes.resize(1);  // a broken element list leaves the bare window element
      tree.nodes[0].children.clear();
    }
  }
  return tree;
}

bool node_present(const UiaState::Tree& tree, std::size_t index, std::int64_t now) {
  if (index >= tree.nodes.size()) return false;
  const auto& n = tree.nodes[index];
  if (!n.after_expand) return now >= tree.shown_at + n.appears_after_ms;
  for (auto p = n.parent; p; p = tree.nodes[*p].parent) {
    const auto& a = tree.nodes[*p];
    if (!a.expand_collapse) continue;
    return a.expanded && now >= a.expanded_at + n.appears_after_ms;
  }
  return now >= tree.shown_at + n.appears_after_ms;
}

}  // namespace detail

namespace {

using detail::live_bstrs;

template <class First, class... Rest>
using Object = detail::ComObject<void, First, Rest...>;

// Leaves error information for the calling thread, as a failing UI Automation call does.
HRESULT failure(Machine& machine, HRESULT result) {
  machine.uia.with([&](UiaState& u) { u.pending_error[std::this_thread::get_id()] = result; });
  return result;
}

HRESULT string_out(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT32>(text.size()));
  return s_ok;
}

class ErrorInfo final : public Object<IErrorInfo> {
 public:
  explicit ErrorInfo(HRESULT code) : code_(code) {}
  HRESULT GetDescription(BSTR* description) override {
    if (!description) return e_pointer;
    char buf[32];
    std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<unsigned>(code_));
    return string_out(detail::utf8_to_utf16_lossy(buf), description);
  }

 private:
  HRESULT code_;
};

// Where an element or pattern lives: its window's tree and its index there.
struct Place {
  std::shared_ptr<Machine> machine;
  std::uintptr_t window = 0;
  std::size_t node = 0;
};

// The entry check of every element call: the scripted machine-wide failure, the window still
// there for the same process, the element present and its own scripted failure. `f` then runs
// on the node under the tree lock.
void run_call_hooks(const std::shared_ptr<Machine>& machine, std::string_view call) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(detail::uia_call_hooks_mutex());
    for (auto& h : detail::uia_call_hooks()) {
      if (h.call != call || h.machine.lock() != machine) continue;
      if (++h.seen == h.nth) due.push_back(h.action);
    }
  }
  for (auto& action : due) action();
}

template <class F>
HRESULT on_node(const Place& at, std::string_view call, std::optional<PATTERNID> pattern, F&& f) {
  Machine& m = *at.machine;
  run_call_hooks(at.machine, call);
  if (auto code = detail::enter_call(m, call)) return failure(m, hr(*code));
  const auto owner = detail::with_desktop(m, [&](DesktopState& d) -> std::optional<DWORD> {
    const auto* w = detail::find_window(d, at.window);
    if (!w) return std::nullopt;
    return w->pid;
  });
  const std::int64_t now = stand_in_monotonic_ms();
  const HRESULT result = m.uia.with([&](UiaState& u) -> HRESULT {
    auto t = u.trees.find(at.window);
    if (!owner || t == u.trees.end() || t->second.pid != *owner) return uia_e_elementnotavailable;
    auto& tree = t->second;
    if (!detail::node_present(tree, at.node, now)) return uia_e_elementnotavailable;
    auto& node = tree.nodes[at.node];
    ++node.reads;
    if (auto it = node.faults.find(call); it != node.faults.end()) return it->second;
    if (pattern) {
      const std::string keyed = std::string(call) + ":" + std::to_string(*pattern);
      if (auto it = node.faults.find(keyed); it != node.faults.end()) return it->second;
    }
    return f(u, tree, node);
  });
  if (failed(result)) return failure(m, result);
  return result;
}

void record(UiaState& u, const Place& at, const UiaState::Node& node, std::string_view call) {
  u.calls.push_back({std::string(call), at.window, at.node, node.name});
  detail::append_desktop_log(call, {{"window", at.window},
                                    {"name", detail::utf16_to_utf8_lossy(node.name)},
                                    {"automation_id", detail::utf16_to_utf8_lossy(node.automation_id)}});
}

class InvokePattern final : public Object<IUIAutomationInvokePattern> {
 public:
  explicit InvokePattern(Place at) : at_(std::move(at)) {}
  HRESULT Invoke() override {
    return on_node(at_, "uia_invoke", std::nullopt, [&](UiaState& u, auto&, UiaState::Node& n) {
      record(u, at_, n, "uia_invoke");
      return s_ok;
    });
  }

 private:
  Place at_;
};

class ExpandCollapsePattern final : public Object<IUIAutomationExpandCollapsePattern> {
 public:
  explicit ExpandCollapsePattern(Place at) : at_(std::move(at)) {}
  HRESULT Expand() override {
    const std::int64_t now = stand_in_monotonic_ms();
    return on_node(at_, "uia_expand", std::nullopt, [&](UiaState& u, auto&, UiaState::Node& n) {
      if (!n.expanded) n.expanded_at = now;
      n.expanded = true;
      record(u, at_, n, "uia_expand");
      return s_ok;
    });
  }
  HRESULT Collapse() override {
    return on_node(at_, "uia_collapse", std::nullopt, [&](UiaState& u, auto&, UiaState::Node& n) {
      n.expanded = false;
      record(u, at_, n, "uia_collapse");
      return s_ok;
    });
  }
  HRESULT get_CurrentExpandCollapseState(ExpandCollapseState* state) override {
    if (!state) return e_pointer;
    return on_node(at_, "uia_get_current_expand_collapse_state", std::nullopt,
                   [&](UiaState&, auto&, UiaState::Node& n) {
                     *state = n.expanded ? ExpandCollapseState::Expanded : ExpandCollapseState::Collapsed;
                     return s_ok;
                   });
  }

 private:
  Place at_;
};

class SelectionItemPattern final : public Object<IUIAutomationSelectionItemPattern> {
 public:
  explicit SelectionItemPattern(Place at) : at_(std::move(at)) {}
  HRESULT Select() override {
    return on_node(at_, "uia_select", std::nullopt, [&](UiaState& u, UiaState::Tree& tree, UiaState::Node& n) {
      // One selected item per list: its siblings lose the selection.
      if (n.parent) {
        for (auto c : tree.nodes[*n.parent].children) tree.nodes[c].selected = false;
      }
      auto& self = tree.nodes[at_.node];
      self.selected = self.selection_sticks;
      record(u, at_, self, "uia_select");
      return s_ok;
    });
  }
  HRESULT get_CurrentIsSelected(BOOL* selected) override {
    if (!selected) return e_pointer;
    return on_node(at_, "uia_get_current_is_selected", std::nullopt, [&](UiaState&, auto&, UiaState::Node& n) {
      *selected = n.selected ? bool_true : bool_false;
      return s_ok;
    });
  }

 private:
  Place at_;
};

class ValuePattern final : public Object<IUIAutomationValuePattern> {
 public:
  explicit ValuePattern(Place at) : at_(std::move(at)) {}
  HRESULT get_CurrentValue(BSTR* value) override {
    if (!value) return e_pointer;
    *value = nullptr;
    return on_node(at_, "uia_get_current_value", std::nullopt,
                   [&](UiaState&, auto&, UiaState::Node& n) { return string_out(n.name, value); });
  }

 private:
  Place at_;
};

class Element final : public Object<IUIAutomationElement> {
 public:
  explicit Element(Place at) : at_(std::move(at)) {}
  const Place& place() const { return at_; }

  HRESULT GetCurrentPattern(PATTERNID pattern, IUnknown** object) override {
    if (!object) return e_pointer;
    *object = nullptr;
    return pattern_out(pattern, "uia_get_current_pattern", iid_of<IUnknown>, reinterpret_cast<void**>(object));
  }
  HRESULT GetCurrentPatternAs(PATTERNID pattern, refiid riid, void** object) override {
    if (!object) return e_pointer;
    *object = nullptr;
    return pattern_out(pattern, "uia_get_current_pattern_as", riid, object);
  }
  HRESULT get_CurrentControlType(CONTROLTYPEID* type) override {
    if (!type) return e_pointer;
    return read("uia_get_current_control_type", [&](const UiaState::Node& n) {
      *type = n.control_type;
      return s_ok;
    });
  }
  HRESULT get_CurrentName(BSTR* name) override { return text(name, "uia_get_current_name", &UiaState::Node::name); }
  HRESULT get_CurrentIsPassword(BOOL* password) override {
    if (!password) return e_pointer;
    return read("uia_get_current_is_password", [&](const UiaState::Node& n) {
      *password = n.password ? bool_true : bool_false;
      return s_ok;
    });
  }
  HRESULT get_CurrentClassName(BSTR* class_name) override {
    return text(class_name, "uia_get_current_class_name", &UiaState::Node::class_name);
  }
  HRESULT get_CurrentHelpText(BSTR* help_text) override {
    return text(help_text, "uia_get_current_help_text", &UiaState::Node::help_text);
  }
  HRESULT get_CurrentAutomationId(BSTR* automation_id) override {
    return text(automation_id, "uia_get_current_automation_id", &UiaState::Node::automation_id);
  }
  HRESULT get_CurrentIsOffscreen(BOOL* offscreen) override {
    if (!offscreen) return e_pointer;
    return read("uia_get_current_is_offscreen", [&](const UiaState::Node& n) {
      *offscreen = n.offscreen ? bool_true : bool_false;
      return s_ok;
    });
  }
  HRESULT get_CurrentBoundingRectangle(RECT* rect) override {
    if (!rect) return e_pointer;
    return read("uia_get_current_bounding_rectangle", [&](const UiaState::Node& n) {
      *rect = n.rect;
      return s_ok;
    });
  }

 private:
  template <class F>
  HRESULT read(std::string_view call, F&& f) {
    return on_node(at_, call, std::nullopt, [&](UiaState&, auto&, UiaState::Node& n) { return f(n); });
  }
  HRESULT text(BSTR* out, std::string_view call, std::u16string UiaState::Node::*field) {
    if (!out) return e_pointer;
    *out = nullptr;
    return read(call, [&](const UiaState::Node& n) { return string_out(n.*field, out); });
  }
  HRESULT pattern_out(PATTERNID pattern, std::string_view call, refiid riid, void** object) {
    IUnknown* made = nullptr;
    const HRESULT result = on_node(at_, call, pattern, [&](UiaState&, auto&, UiaState::Node& n) {
      if (pattern == uia_invoke_pattern_id && n.invoke) made = static_cast<IUIAutomationInvokePattern*>(new InvokePattern(at_));
      if (pattern == uia_value_pattern_id && n.value) made = static_cast<IUIAutomationValuePattern*>(new ValuePattern(at_));
      if (pattern == uia_expandcollapse_pattern_id && n.expand_collapse)
        made = static_cast<IUIAutomationExpandCollapsePattern*>(new ExpandCollapsePattern(at_));
      if (pattern == uia_selectionitem_pattern_id && n.selection_item)
        made = static_cast<IUIAutomationSelectionItemPattern*>(new SelectionItemPattern(at_));
      return s_ok;
    });
    if (failed(result) || !made) return result;  // unsupported: s_ok and null
    const HRESULT q = made->QueryInterface(riid, object);
    made->Release();
    return q;
  }

  Place at_;
};

HRESULT element_out(const Place& at, IUIAutomationElement** out) {
  *out = new Element(at);
  return s_ok;
}

class TreeWalker final : public Object<IUIAutomationTreeWalker> {
 public:
  explicit TreeWalker(std::shared_ptr<Machine> machine) : machine_(std::move(machine)) {}

  HRESULT GetFirstChildElement(IUIAutomationElement* element, IUIAutomationElement** first) override {
    return step(element, first, "uia_get_first_child_element", true);
  }
  HRESULT GetNextSiblingElement(IUIAutomationElement* element, IUIAutomationElement** next) override {
    return step(element, next, "uia_get_next_sibling_element", false);
  }

 private:
  HRESULT step(IUIAutomationElement* element, IUIAutomationElement** out, std::string_view call, bool child) {
    if (!element || !out) return e_pointer;
    *out = nullptr;
    const Place from = static_cast<Element*>(element)->place();
    const std::int64_t now = stand_in_monotonic_ms();
    std::optional<std::size_t> found;
    const HRESULT result = on_node(from, call, std::nullopt, [&](UiaState&, UiaState::Tree& tree, UiaState::Node& n) {
      const std::vector<std::size_t>* list = nullptr;
      std::size_t start = 0;
      if (child) {
        list = &n.children;
      } else if (n.parent) {
        list = &tree.nodes[*n.parent].children;
        for (std::size_t i = 0; i < list->size(); ++i)
          if ((*list)[i] == from.node) start = i + 1;
      }
      if (!list) return s_ok;
      for (std::size_t i = start; i < list->size(); ++i) {
        if (detail::node_present(tree, (*list)[i], now)) {
          found = (*list)[i];
          break;
        }
      }
      return s_ok;
    });
    if (failed(result) || !found) return result;
    return element_out(Place{from.machine, from.window, *found}, out);
  }

  std::shared_ptr<Machine> machine_;
};

class Automation final : public Object<IUIAutomation> {
 public:
  explicit Automation(std::shared_ptr<Machine> machine) : machine_(std::move(machine)) {}

  HRESULT ElementFromHandle(HWND window, IUIAutomationElement** element) override {
    if (!element) return e_pointer;
    *element = nullptr;
    detail::note_thread_affine_call(machine_, "uia_element_from_handle");
    if (auto code = detail::enter_call(*machine_, "uia_element_from_handle")) return failure(*machine_, hr(*code));
    const auto handle = reinterpret_cast<std::uintptr_t>(window);
    const std::int64_t now = stand_in_monotonic_ms();
    const bool known = detail::with_desktop(*machine_, [&](DesktopState& d) {
      const auto* w = detail::find_window(d, handle);
      if (!w) return false;
      machine_->uia.with([&](UiaState& u) { ensure_tree(u, *w, now); });
      return true;
    });
    if (!known) return failure(*machine_, uia_e_elementnotavailable);
    return element_out(Place{machine_, handle, 0}, element);
  }

  HRESULT GetFocusedElement(IUIAutomationElement** element) override {
    if (!element) return e_pointer;
    *element = nullptr;
    detail::note_thread_affine_call(machine_, "uia_get_focused_element");
    if (auto code = detail::enter_call(*machine_, "uia_get_focused_element")) return failure(*machine_, hr(*code));
    take_fixture_focus();
    const auto focused = machine_->uia.with([](UiaState& u) { return u.focused; });
    if (!focused) return s_ok;
    return element_out(Place{machine_, focused->first, focused->second}, element);
  }

  HRESULT get_ControlViewWalker(IUIAutomationTreeWalker** walker) override {
    if (!walker) return e_pointer;
    *walker = nullptr;
    if (auto code = detail::enter_call(*machine_, "uia_get_control_view_walker")) return failure(*machine_, hr(*code));
    *walker = new TreeWalker(machine_);
    return s_ok;
  }

 private:
  // The window's tree as its fixture describes it, unless one for the same process is there.
  static void ensure_tree(UiaState& u, const DesktopState::Window& w, std::int64_t now) {
    auto it = u.trees.find(w.handle);
    if (it == u.trees.end() || it->second.pid != w.pid) u.trees.insert_or_assign(w.handle, detail::tree_from_fixture(w, now));
  }
  // The desktop fixture's focused element becomes the focus once, unless a test set one.
  void take_fixture_focus() {
    const std::int64_t now = stand_in_monotonic_ms();
    detail::with_desktop(*machine_, [&](DesktopState& d) {
      const auto focus = std::exchange(d.fixture_focus, std::nullopt);
      const auto* w = focus ? detail::find_window(d, focus->first) : nullptr;
      if (!w) return;
      machine_->uia.with([&](UiaState& u) {
        ensure_tree(u, *w, now);
        if (!u.focused) u.focused = focus;
      });
    });
  }

  std::shared_ptr<Machine> machine_;
};

}  // namespace

// ---- apartments and instances -------------------------------------------------------------

HRESULT CoInitializeEx(void* reserved, DWORD co_init) {
  const auto machine = detail::current_machine();
  detail::note_thread_affine_call(machine, "co_initialize_ex");
  if (auto code = detail::enter_call(*machine, "co_initialize_ex")) return hr(*code);
  if (reserved) return e_invalidarg;
  const DWORD model = co_init & coinit_apartmentthreaded;
  return machine->uia.with([&](UiaState& u) {
    auto [it, fresh] = u.apartments.try_emplace(std::this_thread::get_id(), UiaState::Apartment{model, 0});
    if (!fresh && it->second.model != model) return rpc_e_changed_mode;
    ++it->second.entries;
    return fresh ? s_ok : s_false;
  });
}

void CoUninitialize() {
  const auto machine = detail::current_machine();
  detail::note_thread_affine_call(machine, "co_uninitialize");
  (void)detail::enter_call(*machine, "co_uninitialize");
  machine->uia.with([](UiaState& u) {
    auto it = u.apartments.find(std::this_thread::get_id());
    if (it == u.apartments.end()) return;
    if (--it->second.entries == 0) u.apartments.erase(it);
  });
}

HRESULT CoCreateInstance(refguid clsid, IUnknown* outer, DWORD cls_context, refiid iid, void** ppv) {
  if (!ppv) return e_pointer;
  *ppv = nullptr;
  const auto machine = detail::current_machine();
  detail::note_thread_affine_call(machine, "co_create_instance");
  if (auto code = detail::enter_call(*machine, "co_create_instance")) return hr(*code);
  const bool in_apartment =
      machine->uia.with([](UiaState& u) { return u.apartments.contains(std::this_thread::get_id()); });
  if (!in_apartment) return co_e_notinitialized;
  if (outer) return class_e_noaggregation;
  if (clsid == clsid_mmdeviceenumerator && (cls_context & clsctx_inproc_server))
    return detail::create_device_enumerator(iid, ppv);
  if (clsid == clsid_file_open_dialog && (cls_context & clsctx_inproc_server))
    return detail::create_file_open_dialog(iid, ppv);
  if (clsid != clsid_cuiautomation || !(cls_context & clsctx_inproc_server)) return regdb_e_classnotreg;
  machine->uia.with([](UiaState& u) { ++u.instances_made; });
  auto automation = ComPtr<IUIAutomation>::attach(new Automation(machine));
  return automation->QueryInterface(iid, ppv);
}

// ---- strings ------------------------------------------------------------------------------

BSTR SysAllocStringLen(const WCHAR* text, UINT32 length) {
  // The length in bytes sits before the units, as a BSTR's does; a terminator follows them.
  auto* block = static_cast<std::uint8_t*>(std::malloc(sizeof(UINT32) + (length + 1) * sizeof(WCHAR)));
  if (!block) return nullptr;
  const UINT32 bytes = length * sizeof(WCHAR);
  std::memcpy(block, &bytes, sizeof bytes);
  auto* units = reinterpret_cast<WCHAR*>(block + sizeof(UINT32));
  if (text && length) std::memcpy(units, text, bytes);
  units[length] = 0;
  live_bstrs().fetch_add(1);
  return units;
}

void SysFreeString(BSTR text) {
  if (!text) return;
  std::free(reinterpret_cast<std::uint8_t*>(text) - sizeof(UINT32));
  live_bstrs().fetch_sub(1);
}

UINT32 SysStringLen(BSTR text) {
  if (!text) return 0;
  UINT32 bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(text) - sizeof(UINT32), sizeof bytes);
  return bytes / sizeof(WCHAR);
}

// ---- error information --------------------------------------------------------------------

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (!info) return e_pointer;
  *info = nullptr;
  if (reserved != 0) return e_invalidarg;
  const auto pending = detail::current_machine()->uia.with([](UiaState& u) -> std::optional<HRESULT> {
    auto it = u.pending_error.find(std::this_thread::get_id());
    if (it == u.pending_error.end()) return std::nullopt;
    const HRESULT code = it->second;
    u.pending_error.erase(it);
    return code;
  });
  if (!pending) return s_false;
  *info = new ErrorInfo(*pending);
  return s_ok;
}

}  // namespace mw::win
