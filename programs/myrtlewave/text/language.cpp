#include "mw/app/language.hpp"

#include <atomic>
#include <cstdlib>
#include <string>

#include "mw/win/windowing.hpp"

namespace mw::app {
namespace {

// The primary language of the user's interface language: Chinese in every script and region.
bool locale_is_chinese() { return (win::get_user_default_ui_language() & 0x3FF) == 0x04; }

// 0 undecided, 1 English, 2 Chinese.
std::atomic<int> g_language{0};

}  // namespace

bool chinese_ui() {
  int v = g_language.load(std::memory_order_relaxed);
  if (v == 0) {
    int decided = locale_is_chinese() ? 2 : 1;
    g_language.compare_exchange_strong(v, decided);
    v = g_language.load(std::memory_order_relaxed);
  }
  return v == 2;
}

void set_chinese_ui(bool chinese) { g_language.store(chinese ? 2 : 1); }

}  // namespace mw::app
