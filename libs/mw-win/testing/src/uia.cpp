#include "mw/win/testing/uia.hpp"

#include "mw/win/testing/display.hpp"

#include <algorithm>

#include "desktop_internal.hpp"
#include "machine.hpp"
#include "mw/win/clock.hpp"
#include "uia_internal.hpp"

namespace mw::win::testing {
namespace {

void add(std::vector<UiaState::Node>& nodes, std::optional<std::size_t> parent, const UiaElement& e) {
  UiaState::Node n;
  n.control_type = e.type;
  n.name = e.name;
  n.automation_id = e.automation_id;
  n.help_text = e.help_text;
  n.class_name = e.class_name;
  n.rect = e.rect;
  n.offscreen = e.offscreen;
  n.password = e.password;
  n.value = e.value;
  n.invoke = e.invoke;
  n.expand_collapse = e.expand_collapse;
  n.selection_item = e.selection_item;
  n.selected = e.selected;
  n.selection_sticks = e.selection_sticks;
  n.appears_after_ms = e.appears_after_ms;
  n.after_expand = e.after_expand;
  n.faults.insert(e.faults.begin(), e.faults.end());
  n.parent = parent;
  n.depth = parent ? nodes[*parent].depth + 1 : 0;
  const std::size_t index = nodes.size();
  nodes.push_back(std::move(n));
  if (parent) nodes[*parent].children.push_back(index);
  for (const auto& c : e.children) add(nodes, index, c);
}

std::uintptr_t value_of(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

template <class F>
auto with_tree(HWND window, F&& f) {
  return detail::current_machine()->uia.with([&](UiaState& u) {
    auto it = u.trees.find(value_of(window));
    return f(it == u.trees.end() ? nullptr : &it->second);
  });
}

}  // namespace

void set_element_tree(HWND window, const UiaElement& root) {
  auto machine = detail::current_machine();
  const DWORD pid = detail::with_desktop(*machine, [&](DesktopState& d) {
    const auto* w = detail::find_window(d, value_of(window));
    return w ? w->pid : DWORD{0};
  });
  UiaState::Tree tree;
  tree.pid = pid;
  tree.shown_at = stand_in_monotonic_ms();
  add(tree.nodes, std::nullopt, root);
  machine->uia.with([&](UiaState& u) { u.trees.insert_or_assign(value_of(window), std::move(tree)); });
}

void set_element_children(HWND window, const std::vector<UiaElement>& children) {
  auto machine = detail::current_machine();
  UiaElement root;
  root.type = uia_window_control_type_id;
  detail::with_desktop(*machine, [&](DesktopState& d) {
    if (const auto* w = detail::find_window(d, value_of(window))) {
      const auto bare = detail::bare_window_node(*w);
      root.name = bare.name;
      root.class_name = bare.class_name;
      root.rect = bare.rect;
    }
  });
  root.children = children;
  set_element_tree(window, root);
}

void set_focused_element(HWND window, std::optional<std::size_t> preorder_index) {
  detail::current_machine()->uia.with([&](UiaState& u) {
    if (preorder_index) u.focused = std::pair{value_of(window), *preorder_index};
    else u.focused.reset();
  });
}

std::vector<UiaCall> uia_calls() {
  return detail::current_machine()->uia.with([](UiaState& u) {
    std::vector<UiaCall> out;
    for (const auto& c : u.calls) out.push_back({c.call, reinterpret_cast<HWND>(c.window), c.name});
    return out;
  });
}

std::size_t uia_elements_read(HWND window) {
  return with_tree(window, [](UiaState::Tree* t) -> std::size_t {
    if (!t) return 0;
    return static_cast<std::size_t>(std::count_if(t->nodes.begin(), t->nodes.end(), [](const auto& n) { return n.reads > 0; }));
  });
}

std::size_t uia_deepest_level_read(HWND window) {
  return with_tree(window, [](UiaState::Tree* t) {
    std::size_t deepest = 0;
    if (t)
      for (const auto& n : t->nodes)
        if (n.reads > 0) deepest = std::max(deepest, n.depth);
    return deepest;
  });
}

std::size_t open_apartments() {
  return detail::current_machine()->uia.with([](UiaState& u) {
    std::size_t n = u.apartments_left_open;
    for (const auto& [thread, a] : u.apartments) n += a.entries;
    return n;
  });
}

std::size_t uncollected_error_infos() {
  return detail::current_machine()->uia.with([](UiaState& u) { return u.pending_error.size(); });
}

std::int64_t live_bstrs() { return detail::live_bstrs().load(); }

std::size_t automation_instances_made() {
  return detail::current_machine()->uia.with([](UiaState& u) { return u.instances_made; });
}

void on_uia_call(std::string call, std::size_t nth, std::function<void()> action) {
  std::lock_guard lock(detail::uia_call_hooks_mutex());
  auto& hooks = detail::uia_call_hooks();
  std::erase_if(hooks, [](const detail::UiaCallHook& h) { return h.machine.expired(); });
  hooks.push_back({detail::current_machine(), std::move(call), nth, 0, std::move(action)});
}

void use_virtual_clock() { use_virtual_clock(133'000'000'000'000'000); }  // a day in 2022

std::int64_t clock_ms() { return stand_in_monotonic_ms(); }

void advance_clock(std::int64_t ms) { advance_virtual_clock(static_cast<std::uint64_t>(ms) * 10'000); }

}  // namespace mw::win::testing
