#include "mw/link/value_readers.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "mw/base/json.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"

namespace mw::link {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::string> trimmed_env(std::string_view name, const EnvLookup& env) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return std::string(trim_white_space(*value));
}

}  // namespace

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  std::uint32_t value = 0;
  bool too_large = false;
  for (char c : digits) {
    if (!is_digit(c)) return std::unexpected("invalid digit found in string");
    if (!too_large) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) too_large = true;
    }
  }
  if (too_large) return std::unexpected("number too large to fit in target type");
  return static_cast<std::uint16_t>(value);
}

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::uint64_t env_u64(std::string_view name, std::uint64_t fallback, const EnvLookup& env) {
  const auto text = trimmed_env(name, env);
  if (!text) return fallback;
  return parse_decimal_u64(*text).value_or(fallback);
}

std::optional<double> parse_decimal_f64(std::string_view text) {
  // Checked by hand first: strtod alone would also take hexadecimal and leading blanks.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::string rest;
  for (std::size_t k = i; k < text.size(); ++k) rest += ascii_lower(text[k]);
  if (rest == "inf" || rest == "infinity" || rest == "nan") return std::nullopt;  // never finite
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

double env_f64(std::string_view name, double fallback, const EnvLookup& env) {
  const auto text = trimmed_env(name, env);
  if (!text) return fallback;
  return parse_decimal_f64(*text).value_or(fallback);
}

std::optional<std::uint64_t> frame_viewer_id(const mw::json::Value& frame) {
  if (!frame.is_object()) return std::nullopt;
  for (const auto& [key, value] : frame.as_object()) {
    if (key != "viewer") continue;
    if (value.is_uint()) return value.as_uint();
    if (value.is_int() && value.as_int() >= 0) return static_cast<std::uint64_t>(value.as_int());
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> content_length_of(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  constexpr std::string_view wanted = "content-length";
  if (name.size() != wanted.size()) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (ascii_lower(name[i]) != wanted[i]) return std::nullopt;
  return parse_decimal_u64(trim_white_space(line.substr(colon + 1)));
}

}  // namespace mw::link
