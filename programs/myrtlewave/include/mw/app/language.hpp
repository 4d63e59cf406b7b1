// The user's language for every bilingual text of the main program.
#pragma once

#include <string_view>

namespace mw::app {

// The product version the program announces (help, banner, hello).
inline constexpr std::string_view kProductVersion = "1.0.22";

// True when the user's interface language is Chinese: decided once per process from the
// system's user-interface language, unless a test set it.
bool chinese_ui();
void set_chinese_ui(bool chinese);

// The Chinese text when chinese_ui(), else the English one.
inline std::string_view pick_text(std::string_view english, std::string_view chinese) {
  return chinese_ui() ? chinese : english;
}

}  // namespace mw::app
