#include "mw/app/language.hpp"

#include <atomic>
#include <cstdlib>
#include <string>

namespace mw::app {
namespace {

bool locale_is_chinese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return std::string_view(value).starts_with("zh");
  }
  return false;
}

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
