// Internal: what the UI Automation calls and their test hooks share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine.hpp"

namespace mw::win::detail {

// BSTRs not freed yet, in this process.
std::atomic<std::int64_t>& live_bstrs();

// The window's element tree as it shows now: from its desktop.json entry, else the bare window
// element (control type Window, its title, class and rectangle).
UiaState::Tree tree_from_fixture(const DesktopState::Window& window, std::int64_t now);
UiaState::Node bare_window_node(const DesktopState::Window& window);

// Whether an element has appeared by `now` (its delay runs from the window showing, or from
// its drop-down's Expand while that stays expanded).
bool node_present(const UiaState::Tree& tree, std::size_t index, std::int64_t now);

// A test's action run at the nth call of an element or pattern method on one machine (for
// changes that must happen between two particular calls of the code under test).
struct UiaCallHook {
  std::weak_ptr<Machine> machine;
  std::string call;
  std::size_t nth = 0;  // 1: the first call
  std::size_t seen = 0;
  std::function<void()> action;
};
std::mutex& uia_call_hooks_mutex();
std::vector<UiaCallHook>& uia_call_hooks();

}  // namespace mw::win::detail
