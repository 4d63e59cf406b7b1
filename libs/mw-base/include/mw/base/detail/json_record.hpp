// The template side of mw::json: records, enumerations and containers written through Writer
// and read through a strict pull reader straight from the text (no intermediate Value), so a
// small body decodes with a handful of allocations. Everything that builds a message or scans
// text lives in json.cpp; the templates here only walk the field lists.
#pragma once

#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/base/json.hpp"  // included at its end; this makes the order irrelevant

namespace mw::json {

namespace detail {

// ---- type classification ------------------------------------------------------------------

template <class T> struct IsOptional : std::false_type {};
template <class X> struct IsOptional<std::optional<X>> : std::true_type {};

template <class T> struct IsVector : std::false_type {};
template <class X, class A> struct IsVector<std::vector<X, A>> : std::true_type {};

template <class T> struct IsStringMap : std::false_type {};
template <class X, class C, class A>
struct IsStringMap<std::map<std::string, X, C, A>> : std::true_type {};

template <class T>
concept Described = requires {
  { Describe<T>::name } -> std::convertible_to<std::string_view>;
  Describe<T>::fields();
};

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires { EnumTexts<E>::items; };

template <class T>
concept Integer = std::is_integral_v<T> && !std::same_as<T, bool>;

template <class> inline constexpr bool kDependentFalse = false;

// "u8", "i64", ...: the names used in "expected ..." messages.
template <Integer T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// ---- the pull reader ----------------------------------------------------------------------

enum class Kind : std::uint8_t { End, Null, Bool, Number, String, Array, Object, Invalid };
enum class Step : std::uint8_t { Item, End, Error };

// Strict JSON pull reader over one text. Every method that can fail returns false (or
// Step::Error) after recording the first failure with the position where reading stopped;
// later calls keep failing. Objects refuse repeated keys wherever they appear, and arrays and
// objects nest at most kMaxDepth levels.
class Reader {
 public:
  static constexpr std::size_t kMaxDepth = 127;

  explicit Reader(std::string_view text);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The kind of the next value after white space; consumes nothing.
  Kind peek();

  // Scalars: each fails with "invalid type: <what was there>, expected <expected>" when the
  // next value has another type.
  bool read_bool(bool& out);
  bool read_signed(std::int64_t& out, std::int64_t lo, std::int64_t hi, std::string_view expected);
  bool read_unsigned(std::uint64_t& out, std::uint64_t hi, std::string_view expected);
  bool read_double(double& out);
  bool read_float(float& out);
  bool read_string(std::string& out);
  bool read_bytes(Bytes& out);
  // Sets `index` to the position of the text in `texts`; string form or {"text":null}.
  bool read_enum(std::size_t& index, std::span<const std::string_view> texts);
  // Consumes a null and returns true when the next value is null.
  bool take_null();
  // Any JSON value, as read.
  bool read_value(Value& out);
  bool skip_value();

  // A record: an object (array_form false) or an array of its fields (array_form true).
  bool begin_record(bool& array_form, std::string_view record_name);
  bool begin_sequence();  // an array, or fails "expected a sequence"
  bool begin_map();       // an object, or fails "expected a map"
  // After begin_map/begin_record: the next key (colon consumed), or the end of the object.
  // The key view stays valid until the object ends.
  Step next_key(std::string_view& key);
  // After begin_sequence/begin_record: whether another element follows, or the array ended.
  Step next_element();

  // White space, then the end of the text.
  bool finish();

  // Record-level failures, placed at the last byte read.
  bool fail_missing_field(std::string_view key);
  bool fail_invalid_length(std::size_t got, std::string_view record_name, std::size_t fields);
  bool fail_surplus_elements(std::string_view record_name, std::size_t fields);

  const Error& error() const;
  Error take_error();

 private:
  struct Frame;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- writing ------------------------------------------------------------------------------

template <class T> const auto& fields_of() {
  static const auto fs = Describe<T>::fields();
  return fs;
}

template <class E> const auto& enum_texts() {
  static const auto texts = [] {
    constexpr std::size_t n = std::size(EnumTexts<E>::items);
    std::array<std::string_view, n> t{};
    std::size_t i = 0;
    for (const auto& [value, text] : EnumTexts<E>::items) t[i++] = text;
    return t;
  }();
  return texts;
}

template <class T> void write_any(Writer& w, const T& v);

template <class T> void write_record(Writer& w, const T& rec) {
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          const auto& m = rec.*(fd.member);
          using M = std::remove_cvref_t<decltype(m)>;
          if constexpr (IsOptional<M>::value) {
            if (!m) return;  // absent optionals are left out, never written as null
            w.key(fd.key);
            write_any(w, *m);
          } else {
            w.key(fd.key);
            write_any(w, m);
          }
        };
        (one(f), ...);
      },
      fields_of<T>());
  w.end_object();
}

template <class T> void write_any(Writer& w, const T& v) {
  if constexpr (std::same_as<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::same_as<T, Value>) {
    w.value(v);
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>) w.integer(static_cast<std::int64_t>(v));
    else w.unsigned_integer(static_cast<std::uint64_t>(v));
  } else if constexpr (std::same_as<T, float>) {
    w.number_f32(v);
  } else if constexpr (std::same_as<T, double>) {
    w.number(v);
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::same_as<T, Bytes>) {
    w.bytes(v);
  } else if constexpr (DescribedEnum<T>) {
    for (const auto& [value, text] : EnumTexts<T>::items) {
      if (value == v) return w.string(text);
    }
    w.null();  // a value outside the enumeration has no text; the reader refuses null
  } else if constexpr (Described<T>) {
    write_record(w, v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) write_any(w, *v);
    else w.null();
  } else if constexpr (IsVector<T>::value) {
    w.begin_array();
    for (const auto& e : v) write_any(w, static_cast<const typename T::value_type&>(e));
    w.end_array();
  } else if constexpr (IsStringMap<T>::value) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      write_any(w, e);
    }
    w.end_object();
  } else {
    static_assert(kDependentFalse<T>, "type not understood by the JSON layer");
  }
}

// ---- reading ------------------------------------------------------------------------------

template <class T> bool read_any(Reader& r, T& out);

template <class M> bool read_member(Reader& r, M& m) {
  if constexpr (IsOptional<M>::value) {
    if (r.take_null()) {
      m.reset();
      return true;
    }
    if (!m) m.emplace();
    return read_any(r, *m);
  } else {
    return read_any(r, m);
  }
}

// A member not given: its default, absent for an optional, or a failure.
template <class T, class F> bool fill_missing(Reader& r, T& out, const F& fd) {
  auto& m = out.*(fd.member);
  using M = std::remove_cvref_t<decltype(m)>;
  if (fd.fallback) {
    m = *fd.fallback;
    return true;
  }
  if constexpr (IsOptional<M>::value) {
    m.reset();
    return true;
  } else {
    return r.fail_missing_field(fd.key);
  }
}

template <class T> bool read_record_object(Reader& r, T& out) {
  const auto& fs = fields_of<T>();
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fs)>>;
  std::bitset<n == 0 ? 1 : n> seen;
  for (;;) {
    std::string_view key;
    const Step step = r.next_key(key);
    if (step == Step::Error) return false;
    if (step == Step::End) break;
    // The reader refuses repeated keys, so each field is matched at most once.
    int matched = -1;
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((std::get<I>(fs).key == key
                  ? (matched = static_cast<int>(I), seen.set(I),
                     ok = read_member(r, out.*(std::get<I>(fs).member)), true)
                  : false) ||
             ...);
    }(std::make_index_sequence<n>{});
    if (matched < 0) ok = r.skip_value();
    if (!ok) return false;
  }
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((seen.test(I) || fill_missing(r, out, std::get<I>(fs))) && ...);
  }(std::make_index_sequence<n>{});
}

template <class T> bool read_record_array(Reader& r, T& out) {
  const auto& fs = fields_of<T>();
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fs)>>;
  std::size_t given = 0;
  bool ended = false;
  bool too_short = false;
  auto one = [&](const auto& fd) -> bool {
    if (!ended) {
      const Step step = r.next_element();
      if (step == Step::Error) return false;
      if (step == Step::Item) {
        ++given;
        return read_member(r, out.*(fd.member));
      }
      ended = true;
    }
    auto& m = out.*(fd.member);
    using M = std::remove_cvref_t<decltype(m)>;
    if (fd.fallback) {
      m = *fd.fallback;
    } else if constexpr (IsOptional<M>::value) {
      m.reset();
    } else {
      too_short = true;
    }
    return true;
  };
  const bool ok = std::apply([&](const auto&... f) { return (one(f) && ...); }, fs);
  if (!ok) return false;
  if (too_short) return r.fail_invalid_length(given, Describe<T>::name, n);
  if (!ended) {
    const Step step = r.next_element();
    if (step == Step::Error) return false;
    if (step == Step::Item) return r.fail_surplus_elements(Describe<T>::name, n);
  }
  return true;
}

template <class T> bool read_any(Reader& r, T& out) {
  if constexpr (std::same_as<T, bool>) {
    return r.read_bool(out);
  } else if constexpr (std::same_as<T, Value>) {
    return r.read_value(out);
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t v = 0;
      if (!r.read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                         integer_name<T>()))
        return false;
      out = static_cast<T>(v);
    } else {
      std::uint64_t v = 0;
      if (!r.read_unsigned(v, std::numeric_limits<T>::max(), integer_name<T>())) return false;
      out = static_cast<T>(v);
    }
    return true;
  } else if constexpr (std::same_as<T, float>) {
    return r.read_float(out);
  } else if constexpr (std::same_as<T, double>) {
    return r.read_double(out);
  } else if constexpr (std::same_as<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::same_as<T, Bytes>) {
    return r.read_bytes(out);
  } else if constexpr (DescribedEnum<T>) {
    const auto& texts = enum_texts<T>();
    std::size_t index = 0;
    if (!r.read_enum(index, texts)) return false;
    const auto& [value, text] = std::data(EnumTexts<T>::items)[index];
    out = value;
    return true;
  } else if constexpr (Described<T>) {
    bool array_form = false;
    if (!r.begin_record(array_form, Describe<T>::name)) return false;
    return array_form ? read_record_array(r, out) : read_record_object(r, out);
  } else if constexpr (IsOptional<T>::value) {
    return read_member(r, out);
  } else if constexpr (IsVector<T>::value) {
    if (!r.begin_sequence()) return false;
    out.clear();
    for (;;) {
      const Step step = r.next_element();
      if (step == Step::Error) return false;
      if (step == Step::End) return true;
      typename T::value_type e{};
      if (!read_any(r, e)) return false;
      out.push_back(std::move(e));
    }
  } else if constexpr (IsStringMap<T>::value) {
    if (!r.begin_map()) return false;
    out.clear();
    for (;;) {
      std::string_view key;
      const Step step = r.next_key(key);
      if (step == Step::Error) return false;
      if (step == Step::End) return true;
      typename T::mapped_type e{};
      std::string k(key);
      if (!read_any(r, e)) return false;
      out.emplace(std::move(k), std::move(e));
    }
  } else {
    static_assert(kDependentFalse<T>, "type not understood by the JSON layer");
  }
}

template <class T> std::expected<T, Error> read_text(std::string_view text) {
  Reader r(text);
  T out{};
  if (!read_any(r, out) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

}  // namespace detail

template <class T> void write(Writer& w, const T& record) { detail::write_any(w, record); }

template <class T> std::string to_string(const T& record, Style style) {
  Writer w(style);
  detail::write_any(w, record);
  return std::move(w).text();
}

template <class T> std::expected<T, Error> from_string(std::string_view text) {
  return detail::read_text<T>(text);
}

// A parsed Value is read back through its own compact text: the reading rules (integer
// widths, strict base64, ...) stay in one place, and Values only reach this on cold paths.
template <class T> std::expected<T, Error> from_value(const Value& value) {
  return detail::read_text<T>(to_string(value, Style::Compact));
}

}  // namespace mw::json
