// How a Windows program's C runtime splits its one command-line text into argv. Windows hands
// a child a single text; every program that reads argv sees it through these rules, so the
// stand-in's create_process uses them to build the argv of the real child it starts.
//
// The program name (the first argument) ends at the first space or tab outside double quotes;
// each double quote in it only switches quoting on or off, and backslashes are plain.
// The other arguments are separated by runs of spaces and tabs outside double quotes, and:
//   - 2n backslashes before a double quote give n backslashes, and the quote switches quoting;
//   - 2n+1 backslashes before a double quote give n backslashes and a literal double quote;
//   - backslashes before anything else are plain;
//   - inside quotes, two double quotes in a row give one literal double quote, and quoting
//     stays on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mw::win {

std::vector<std::u16string> command_line_to_argv(std::u16string_view command_line);

}  // namespace mw::win
