// Strict JSON for every wire body, line and state file of the system.
//
// Writing: compact text, members in the order a record lists them, absent optionals left out,
// floats in their shortest round-trip form ("1.0", "1e21", "1.5e-7"), non-finite floats as null.
// Reading: exactly one value (surrounding JSON white space allowed), unknown keys skipped,
// duplicate keys refused, the array form of records, strict integer widths, strict padded
// base64, at most 127 levels of nesting, errors with line and column.
//
// A record is described once, by specialising mw::json::Describe<T>; readers and writers are
// derived from that one list of fields:
//
//   struct TouchEvent { TouchPhase phase; float x = 0; std::optional<bool> momentum; };
//   template <> struct mw::json::Describe<TouchEvent> {
//     static constexpr std::string_view name = "TouchEvent";
//     static auto fields() {
//       return std::tuple{
//           mw::json::field("phase", &TouchEvent::phase),           // required
//           mw::json::field("x", &TouchEvent::x, 0.0f),             // default when missing
//           mw::json::field("momentum", &TouchEvent::momentum)};    // optional: absent or null
//     }
//   };
//
// An enumeration is described by specialising mw::json::EnumTexts<E> with `items`, an array of
// {value, text} pairs in declaration order.
//
// Member types understood: bool; every integer type (its width and sign are enforced when
// read); float and double; std::string; mw::Bytes (std::vector<std::uint8_t>, written as padded
// base64); described enumerations; described records; std::vector<X>; std::optional<X>
// (optional members only); std::map<std::string, X> (a JSON object); mw::json::Value (any JSON,
// kept as read).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mw/base/bytes.hpp"

namespace mw::json {

// A decode failure: the reader's message ("missing field `appVersion`", "duplicate field `x`",
// "unknown variant `Accepted`, expected one of `accepted`, `pending`", "invalid type: string
// \"a\", expected u8", "invalid length 2, expected struct TouchEvent with 9 elements",
// "trailing characters", "EOF while parsing a value", ...) and where reading stopped.
struct Error {
  std::string message;
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
  // "<message> at line <line> column <column>"
  std::string text() const;
};

// Any JSON value, objects keeping their members in the order read or built.
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<std::pair<std::string, Value>>;
  struct Null {
    bool operator==(const Null&) const = default;
  };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<Null>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_uint() const { return std::holds_alternative<std::uint64_t>(v_); }
  bool is_double() const { return std::holds_alternative<double>(v_); }
  bool is_number() const { return is_int() || is_uint() || is_double(); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  double as_double() const;  // any number
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object member lookup; nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  // Non-negative integers that fit in i64 are held as i64; larger ones as u64.
  std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

// How text is laid out.
enum class Style {
  Compact,     // no white space, members in record (or stored) order: every wire body
  SortedKeys,  // compact, object members sorted by key (byte order) at every level
  Pretty,      // two-space indentation, members in record order: files people may read
};

// Parses one JSON document by the reading rules above. Repeated keys are refused here too, so
// a Value never holds two members of one name. Integers beyond 64 bits are kept as doubles.
std::expected<Value, Error> parse(std::string_view text);

// Writes a Value.
std::string to_string(const Value& value, Style style = Style::Compact);

// Low-level writer for texts that are not described records.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact);
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void number(double d);         // shortest round trip, ".0" on whole values, null if not finite
  void number_f32(float f);      // the same, at 32-bit precision
  void string(std::string_view s);  // escaped by the wire rules
  void bytes(std::span<const std::uint8_t> b);  // padded base64 string
  void value(const Value& v);
  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  // implementation state (nesting, first-member flags, indentation)
  struct Level {
    bool object;
    bool first;
    std::size_t start;  // where the members begin in out_
    // SortedKeys: each member's key and where its text begins, sorted when the object ends
    std::vector<std::pair<std::string, std::size_t>> members;
  };
  Style style_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
  void before_value();
  void newline_indent(std::size_t depth);
};

// The shortest round-trip text of a float (the number form the writer uses).
std::string format_double(double d);
std::string format_float(float f);

template <class T> struct Describe;   // specialise for each record
template <class E> struct EnumTexts;  // specialise for each enumeration

// ---- field descriptions -------------------------------------------------------------------
// field(key, &T::m)            required member (or optional, when m is a std::optional)
// field(key, &T::m, default)   member that takes `default` when missing; null fails
template <class T, class M>
struct FieldDesc {
  std::string_view key;
  M T::*member;
  std::optional<M> fallback;  // set for members with a default
};

template <class T, class M>
FieldDesc<T, M> field(std::string_view key, M T::*member) {
  return {key, member, std::nullopt};
}
template <class T, class M, class D>
FieldDesc<T, M> field(std::string_view key, M T::*member, D&& fallback) {
  return {key, member, M(std::forward<D>(fallback))};
}

// ---- records ------------------------------------------------------------------------------
// Writes a described record (or any supported type).
template <class T> std::string to_string(const T& record, Style style = Style::Compact);
template <class T> void write(Writer& w, const T& record);

// Reads a described record (or any supported type) from text or from a parsed Value.
template <class T> std::expected<T, Error> from_string(std::string_view text);
template <class T> std::expected<T, Error> from_value(const Value& value);

}  // namespace mw::json

#include "mw/base/detail/json_record.hpp"  // the template machinery behind the last four
