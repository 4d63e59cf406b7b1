// Small readers that take numbers out of outside text. None reports an error: what cannot be
// read is absent, or the caller's default.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mw/link_lines/records.hpp"

namespace mw::json {
class Value;
}

namespace mw::link {

// An optional "+", then one or more ASCII digits and nothing else, fitting in 64 bits.
using link_lines::parse_decimal_u64;

// A port number by the standard unsigned rule; the error texts are the ones the fatal line shows:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::expected<std::uint16_t, std::string> parse_port(std::string_view text);

// Reads one environment variable; nothing when it is not set. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env();

// The variable as an unsigned decimal (trimmed of Unicode white space); the default when it is
// missing, not UTF-8, empty or not a number.
std::uint64_t env_u64(std::string_view name, std::uint64_t fallback, const EnvLookup& env = process_env());

// The same for a decimal floating-point number; infinities and NaN give the default too.
double env_f64(std::string_view name, double fallback, const EnvLookup& env = process_env());

// The finite value of a decimal floating-point text (optional sign, digits with an optional
// point, optional exponent, or the words for infinity and not-a-number, any case); nothing when
// it does not parse.
std::optional<double> parse_decimal_f64(std::string_view text);

// A signalling frame's "viewer" member when it is a JSON integer that is not negative.
std::optional<std::uint64_t> frame_viewer_id(const mw::json::Value& frame);

// The body length from one request header line (without its line end): the name must be
// exactly "content-length" in any ASCII case, the trimmed value an unsigned decimal.
std::optional<std::uint64_t> content_length_of(std::string_view line);

}  // namespace mw::link
