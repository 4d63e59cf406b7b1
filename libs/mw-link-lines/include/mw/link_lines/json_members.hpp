// Lenient readers of single JSON members, for the lines and the page messages alike: each gives
// the member's value when it has the expected type, else nothing or a default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mw/base/json.hpp"

namespace mw::link_lines {

// A JSON integer from 0 to 2^64-1 (no fraction, no exponent, not negative).
inline std::optional<std::uint64_t> non_negative_integer(const mw::json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_uint()) return v->as_uint();
  if (v->is_int() && v->as_int() >= 0) return static_cast<std::uint64_t>(v->as_int());
  return std::nullopt;
}

inline std::string string_or_empty(const mw::json::Value* v) {
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

inline bool bool_or_false(const mw::json::Value* v) {
  return v != nullptr && v->is_bool() && v->as_bool();
}

}  // namespace mw::link_lines
