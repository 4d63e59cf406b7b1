// Text helpers of the link host: UTF-8 checks, Unicode white space, and the escaping that every
// piece of outside text (browser, signalling service, standard input) goes through before it is
// printed in a status or log line, so that no peer can forge or break our lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mw::link {

// The Unicode White_Space property (TAB..CR, SPACE, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

// Unicode white space removed at both ends (invalid bytes are never white space).
std::string_view trim_white_space(std::string_view text);

// Words between runs of Unicode white space; none for a blank text.
std::vector<std::string_view> split_white_space(std::string_view text);

// The first `count` characters (code points) of a text; invalid bytes count as one each.
std::string_view first_chars(std::string_view text, std::size_t count);

// The house escape for outside text in a log or status line (mw::escape_for_log): controls,
// invisible line breakers and bytes that are not UTF-8 as \xNN, backslashes doubled.
std::string escape_for_log(std::string_view text);

// The quoted form: the escaped text between double quotes, with '"' written \".
std::string quote_for_log(std::string_view text);

}  // namespace mw::link
