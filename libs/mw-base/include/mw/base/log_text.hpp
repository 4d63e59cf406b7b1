// Outside text (from a browser, the signalling service, a phone) goes into log and status
// lines only through escape_for_log, so it can neither forge a line nor hide part of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mw {

// Keeps well-formed printable UTF-8 as it is. Writes as \xNN (two upper-case hex digits), byte
// by byte: C0 controls, DEL, C1 controls (U+0080..U+009F), the line and paragraph separators
// (U+2028, U+2029), the bidirectional embedding, override and isolate controls (U+202A..U+202E,
// U+2066..U+2069) and every byte of an ill-formed sequence. A backslash is doubled, so the
// escaped text reads back unambiguously.
std::string escape_for_log(std::string_view text);

// The escaped text between double quotes, with '"' written \" (backslashes are already
// doubled by the escape, so a quote inside cannot end the quoted text).
std::string quote_for_log(std::string_view text);

// A span of time in the largest of s, ms, µs, ns in which it is at least 1, with the fraction
// digits it needs and no trailing zeros: "2s", "8.25s", "100ms", "0ns". `nanos` is below one
// second.
std::string duration_text(std::uint64_t secs, std::uint32_t nanos);

}  // namespace mw
