// Strict JSON reader and writer.
//
// The reader is a small recursive-descent pull parser of our own rather than a layer over a
// general library: every failure, including record-level ones found after a value was read
// ("missing field", "invalid length"), must carry the line and column where reading stopped,
// records are filled straight from the text, and the input must be exactly one value (no
// byte-order mark, no comments, no lenient number forms). Objects refuse repeated keys
// everywhere, also in parse(), so a Value never holds two members of one name.
#include "mw/base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "mw/base/base64.hpp"

namespace mw::json {

// ---- Error / Value ------------------------------------------------------------------------

std::string Error::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

double Value::as_double() const {
  if (is_int()) return static_cast<double>(as_int());
  if (is_uint()) return static_cast<double>(as_uint());
  return std::get<double>(v_);
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

// ---- number text --------------------------------------------------------------------------

namespace {

// Lays out shortest round-trip digits: plain notation for magnitudes from 1e-5 up to below
// 1e16, exponent form otherwise; whole values keep ".0" so they read back as floats.
void layout_number(std::string& out, const char* sci, std::size_t len) {
  // `sci` is std::to_chars scientific output: [-]d[.ddd]e(+|-)XX
  std::size_t i = 0;
  if (sci[i] == '-') {
    out += '-';
    ++i;
  }
  char digits[32];
  std::size_t n = 0;
  for (; i < len && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits[n++] = sci[i];
  }
  int exp = 0;
  std::from_chars(sci + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci + len, exp);
  // value = digits x 10^k, kk = position of the decimal point relative to the digits
  const int kk = exp + 1;
  const int k = kk - static_cast<int>(n);
  if (k >= 0 && kk <= 16) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits + kk, n - static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, n);
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'e';
    char eb[8];
    auto r = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, r.ptr);
  }
}

template <class F> void append_float(std::string& out, F f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  layout_number(out, buf, static_cast<std::size_t>(r.ptr - buf));
}

constexpr char kHex[] = "0123456789abcdef";

void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// Outside text quoted in an error message: escaped and cut short, since messages end up in
// log lines.
std::string echo(std::string_view s) {
  constexpr std::size_t kMax = 64;
  std::string out;
  std::string_view cut = s.substr(0, kMax);
  // Do not cut a UTF-8 sequence in half.
  while (cut.size() < s.size() && !cut.empty() &&
         (static_cast<unsigned char>(s[cut.size()]) & 0xC0) == 0x80)
    cut.remove_suffix(1);
  append_escaped(out, cut);
  out.pop_back();
  out.erase(0, 1);
  if (cut.size() < s.size()) out += "...";
  return out;
}

}  // namespace

std::string format_double(double d) {
  std::string out;
  append_float(out, d);
  return out;
}

std::string format_float(float f) {
  std::string out;
  append_float(out, f);
  return out;
}

// ---- Writer -------------------------------------------------------------------------------

Writer::Writer(Style style) : style_(style) {}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (!l.first) out_ += ',';
  l.first = false;
  if (style_ == Style::Pretty) newline_indent(stack_.size());
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back(Level{true, true, out_.size(), {}});
}

void Writer::end_object() {
  Level& l = stack_.back();
  if (style_ == Style::SortedKeys && l.members.size() > 1) {
    // Members were written without separators; cut them out, order them by key and put them
    // back with commas. Nested objects were already sorted when they ended.
    std::vector<std::pair<std::string_view, std::string>> parts;
    parts.reserve(l.members.size());
    for (std::size_t i = 0; i < l.members.size(); ++i) {
      const std::size_t from = l.members[i].second;
      const std::size_t to = i + 1 < l.members.size() ? l.members[i + 1].second : out_.size();
      parts.emplace_back(l.members[i].first, out_.substr(from, to - from));
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out_.resize(l.start);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out_ += ',';
      out_ += parts[i].second;
    }
  }
  const bool empty = l.first;
  stack_.pop_back();
  if (style_ == Style::Pretty && !empty) newline_indent(stack_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back(Level{false, true, out_.size(), {}});
}

void Writer::end_array() {
  const bool empty = stack_.back().first;
  stack_.pop_back();
  if (style_ == Style::Pretty && !empty) newline_indent(stack_.size());
  out_ += ']';
}

void Writer::key(std::string_view k) {
  Level& l = stack_.back();
  if (style_ == Style::SortedKeys) {
    l.first = false;
    l.members.emplace_back(std::string(k), out_.size());
  } else {
    if (!l.first) out_ += ',';
    l.first = false;
    if (style_ == Style::Pretty) newline_indent(stack_.size());
  }
  append_escaped(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t i) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void Writer::number(double d) {
  before_value();
  append_float(out_, d);
}

void Writer::number_f32(float f) {
  before_value();
  append_float(out_, f);
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::bytes(std::span<const std::uint8_t> b) {
  before_value();
  out_ += '"';
  out_ += base64_encode(b);
  out_ += '"';
}

void Writer::value(const Value& v) {
  if (v.is_null()) {
    null();
  } else if (v.is_bool()) {
    boolean(v.as_bool());
  } else if (v.is_int()) {
    integer(v.as_int());
  } else if (v.is_uint()) {
    unsigned_integer(v.as_uint());
  } else if (v.is_double()) {
    number(v.as_double());
  } else if (v.is_string()) {
    string(v.as_string());
  } else if (v.is_array()) {
    begin_array();
    for (const auto& e : v.as_array()) value(e);
    end_array();
  } else {
    begin_object();
    for (const auto& [k, e] : v.as_object()) {
      key(k);
      value(e);
    }
    end_object();
  }
}

std::string to_string(const Value& value, Style style) {
  Writer w(style);
  w.value(value);
  return std::move(w).text();
}

// ---- Reader -------------------------------------------------------------------------------

namespace detail {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at s[i] (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

struct NumberToken {
  std::string_view text;
  bool integer = true;
};

}  // namespace

struct Reader::Frame {
  bool object;
  bool first;
  std::size_t keys_begin;  // this object's keys in Impl::keys from here on
  std::unique_ptr<std::unordered_set<std::string_view>> big;  // once the object grows large
};

struct Reader::Impl {
  std::string_view text;
  std::size_t pos = 0;
  bool failed = false;
  Error error;
  std::vector<Frame> frames;
  std::vector<std::string_view> keys;  // keys of the open objects, for the repeat check
  std::deque<std::string> owned;       // keys that held escapes (stable addresses)
  std::string scratch;                 // the last string that held escapes

  // Fails at byte `at` (clamped to the text); the first failure wins.
  bool fail_at(std::size_t at, std::string message) {
    if (failed) return false;
    failed = true;
    at = std::min(at, text.size());
    const std::string_view before = text.substr(0, at);
    const std::size_t nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    error.message = std::move(message);
    error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    error.column = at - line_start + 1;
    return false;
  }
  // Fails at the last byte read.
  bool fail(std::string message) { return fail_at(pos == 0 ? 0 : pos - 1, std::move(message)); }
  bool fail_here(std::string message) { return fail_at(pos, std::move(message)); }

  void skip_ws() {
    while (pos < text.size() && is_ws(text[pos])) ++pos;
  }

  Kind peek() {
    if (failed) return Kind::Invalid;
    skip_ws();
    if (pos >= text.size()) return Kind::End;
    switch (text[pos]) {
      case 'n': return Kind::Null;
      case 't':
      case 'f': return Kind::Bool;
      case '"': return Kind::String;
      case '[': return Kind::Array;
      case '{': return Kind::Object;
      case '-': return Kind::Number;
      default:
        return (text[pos] >= '0' && text[pos] <= '9') ? Kind::Number : Kind::Invalid;
    }
  }

  // A failure for a value that cannot start here.
  bool fail_no_value() {
    if (failed) return false;
    skip_ws();
    if (pos >= text.size()) return fail_here("EOF while parsing a value");
    return fail_here("expected value");
  }

  bool literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i, ++pos) {
      if (pos >= text.size()) return fail_here("EOF while parsing a value");
      if (text[pos] != word[i]) return fail_here("expected ident");
    }
    return true;
  }

  bool scan_number(NumberToken& tok) {
    const std::size_t start = pos;
    tok.integer = true;
    const auto digit = [&] { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; };
    if (text[pos] == '-') ++pos;
    if (!digit()) return pos >= text.size() ? fail_here("EOF while parsing a value")
                                             : fail_here("invalid number");
    if (text[pos] == '0') {
      ++pos;
      if (digit()) return fail_here("invalid number");
    } else {
      while (digit()) ++pos;
    }
    if (pos < text.size() && text[pos] == '.') {
      tok.integer = false;
      ++pos;
      if (!digit()) return fail_here("invalid number");
      while (digit()) ++pos;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
      tok.integer = false;
      ++pos;
      if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
      if (!digit()) return fail_here("invalid number");
      while (digit()) ++pos;
    }
    tok.text = text.substr(start, pos - start);
    return true;
  }

  // Reads the string at pos (which holds the opening quote). The view points into the text
  // when there were no escapes, otherwise into `scratch`.
  bool scan_string(std::string_view& out, bool* was_escaped = nullptr) {
    ++pos;  // opening quote
    const std::size_t start = pos;
    bool escaped = false;
    for (;;) {
      if (pos >= text.size()) return fail_here("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(text[pos]);
      if (c == '"') break;
      if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        if (!escaped) {
          escaped = true;
          scratch.assign(text.data() + start, pos - start);
        }
        if (!scan_escape()) return false;
        continue;
      }
      std::size_t len = 1;
      if (c >= 0x80) {
        len = utf8_sequence(text, pos);
        if (len == 0) return fail_here("invalid unicode code point");
      }
      if (escaped) scratch.append(text.data() + pos, len);
      pos += len;
    }
    out = escaped ? std::string_view(scratch) : text.substr(start, pos - start);
    if (was_escaped) *was_escaped = escaped;
    ++pos;  // closing quote
    return true;
  }

  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i, ++pos) {
      if (pos >= text.size()) return fail_here("EOF while parsing a string");
      const int h = hex_value(text[pos]);
      if (h < 0) return fail_here("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // At a backslash: decodes one escape into scratch.
  bool scan_escape() {
    ++pos;
    if (pos >= text.size()) return fail_here("EOF while parsing a string");
    const char e = text[pos++];
    switch (e) {
      case '"': scratch += '"'; return true;
      case '\\': scratch += '\\'; return true;
      case '/': scratch += '/'; return true;
      case 'b': scratch += '\b'; return true;
      case 'f': scratch += '\f'; return true;
      case 'n': scratch += '\n'; return true;
      case 'r': scratch += '\r'; return true;
      case 't': scratch += '\t'; return true;
      case 'u': break;
      default: --pos; return fail_here("invalid escape");
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos + 1 >= text.size() || text[pos] != '\\' || text[pos + 1] != 'u') {
        return fail("unexpected end of hex escape");
      }
      pos += 2;
      std::uint32_t lo = 0;
      if (!hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    append_utf8(scratch, cp);
    return true;
  }

  bool open(bool object) {
    if (frames.size() >= kMaxDepth) return fail_here("recursion limit exceeded");
    ++pos;
    frames.push_back(Frame{object, true, keys.size(), nullptr});
    return true;
  }

  void close() {
    keys.resize(frames.back().keys_begin);
    frames.pop_back();
    if (frames.empty()) owned.clear();
  }

  // Records a key of the innermost object; false when it was already there.
  bool remember_key(std::string_view key, bool was_escaped) {
    Frame& f = frames.back();
    if (was_escaped) key = owned.emplace_back(key);
    constexpr std::size_t kLinearLimit = 16;
    const std::size_t count = keys.size() - f.keys_begin;
    if (f.big) {
      if (!f.big->insert(key).second) return false;
    } else {
      for (std::size_t i = f.keys_begin; i < keys.size(); ++i) {
        if (keys[i] == key) return false;
      }
      if (count + 1 > kLinearLimit) {
        // A long object: switch to a set so hostile input cannot make this quadratic.
        f.big = std::make_unique<std::unordered_set<std::string_view>>(
            keys.begin() + static_cast<std::ptrdiff_t>(f.keys_begin), keys.end());
        f.big->insert(key);
      }
    }
    keys.push_back(key);
    return true;
  }

  Step next_key(std::string_view& key) {
    if (const Step s = next_member('}', "EOF while parsing an object", "expected `,` or `}`");
        s != Step::Item)
      return s;
    if (text[pos] != '"') return (fail_here("key must be a string"), Step::Error);
    std::string_view k;
    bool from_scratch = false;
    if (!scan_string(k, &from_scratch)) return Step::Error;
    if (!remember_key(k, from_scratch)) {
      return (fail(fmt::format("duplicate field `{}`", echo(k))), Step::Error);
    }
    key = keys.back();
    skip_ws();
    if (pos >= text.size()) return (fail_here("EOF while parsing an object"), Step::Error);
    if (text[pos] != ':') return (fail_here("expected `:`"), Step::Error);
    ++pos;
    return Step::Item;
  }

  Step next_element() {
    return next_member(']', "EOF while parsing a list", "expected `,` or `]`");
  }

  // The separator logic objects and arrays share: the closing bracket ends the container,
  // otherwise every member after the first needs a comma, and a comma needs a member after it.
  Step next_member(char closing, const char* eof, const char* expected_separator) {
    if (failed) return Step::Error;
    Frame& f = frames.back();
    skip_ws();
    if (pos >= text.size()) return (fail_here(eof), Step::Error);
    if (text[pos] == closing) {
      ++pos;
      close();
      return Step::End;
    }
    if (!f.first) {
      if (text[pos] != ',') return (fail_here(expected_separator), Step::Error);
      ++pos;
      skip_ws();
      if (pos >= text.size()) return (fail_here(eof), Step::Error);
      if (text[pos] == closing) return (fail_here("trailing comma"), Step::Error);
    }
    f.first = false;
    return Step::Item;
  }

  // "invalid type: <what is next>, expected <expected>"; consumes a scalar so the position
  // points at its last byte.
  bool invalid_type(std::string_view expected) {
    std::string what;
    switch (peek()) {
      case Kind::Null:
        if (!literal("null")) return false;
        what = "null";
        break;
      case Kind::Bool: {
        const bool t = text[pos] == 't';
        if (!literal(t ? "true" : "false")) return false;
        what = t ? "boolean `true`" : "boolean `false`";
        break;
      }
      case Kind::Number: {
        NumberToken tok;
        if (!scan_number(tok)) return false;
        what = fmt::format("{} `{}`", tok.integer ? "integer" : "floating point", echo(tok.text));
        break;
      }
      case Kind::String: {
        std::string_view s;
        if (!scan_string(s)) return false;
        what = fmt::format("string \"{}\"", echo(s));
        break;
      }
      case Kind::Array:
        ++pos;
        what = "sequence";
        break;
      case Kind::Object:
        ++pos;
        what = "map";
        break;
      default: return fail_no_value();
    }
    return fail(fmt::format("invalid type: {}, expected {}", what, expected));
  }

  bool number_for(NumberToken& tok, std::string_view expected) {
    if (peek() != Kind::Number) return invalid_type(expected);
    return scan_number(tok);
  }

  // Reads a double from a JSON number token; values beyond the double range fail rather than
  // turning into an infinity, values below it become zero.
  template <class F> bool to_floating(const NumberToken& tok, F& out) {
    auto r = std::from_chars(tok.text.data(), tok.text.data() + tok.text.size(), out);
    if (r.ec == std::errc::result_out_of_range) {
      if (tiny(tok.text)) {
        out = tok.text.front() == '-' ? -F(0) : F(0);
        return true;
      }
      return fail("number out of range");
    }
    if (r.ec != std::errc()) return fail("invalid number");
    return true;
  }

  // Whether an out-of-range number token is below the range (rather than above it).
  static bool tiny(std::string_view t) {
    std::size_t i = t.front() == '-' ? 1 : 0;
    long long magnitude = 0;  // decimal exponent of the first significant digit, roughly
    bool seen_sig = false;
    long long int_digits = 0, lead_frac_zeros = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      if (t[i] != '0' || seen_sig) {
        seen_sig = true;
        ++int_digits;
      }
    }
    if (i < t.size() && t[i] == '.') {
      for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        if (!seen_sig && t[i] == '0') ++lead_frac_zeros;
        else seen_sig = true;
      }
    }
    long long e = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      const bool neg = i < t.size() && t[i] == '-';
      if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
      for (; i < t.size(); ++i) {
        e = std::min<long long>(e * 10 + (t[i] - '0'), 1'000'000'000LL);
      }
      if (neg) e = -e;
    }
    magnitude = (int_digits > 0 ? int_digits : -lead_frac_zeros) + e;
    return magnitude <= 0;
  }

  bool read_value(Value& out) {
    switch (peek()) {
      case Kind::Null:
        out = Value();
        return literal("null");
      case Kind::Bool: {
        const bool t = text[pos] == 't';
        out = Value(t);
        return literal(t ? "true" : "false");
      }
      case Kind::Number: {
        NumberToken tok;
        if (!scan_number(tok)) return false;
        const char* b = tok.text.data();
        const char* e = b + tok.text.size();
        if (tok.integer) {
          if (tok.text.front() == '-') {
            std::int64_t i = 0;
            if (std::from_chars(b, e, i).ec == std::errc()) {
              out = Value(i);
              return true;
            }
          } else {
            std::uint64_t u = 0;
            if (std::from_chars(b, e, u).ec == std::errc()) {
              out = u <= static_cast<std::uint64_t>(INT64_MAX) ? Value(static_cast<std::int64_t>(u))
                                                               : Value(u);
              return true;
            }
          }
          // Integers beyond 64 bits are kept as floats.
        }
        double d = 0;
        if (!to_floating(tok, d)) return false;
        out = Value(d);
        return true;
      }
      case Kind::String: {
        std::string_view s;
        if (!scan_string(s)) return false;
        out = Value(std::string(s));
        return true;
      }
      case Kind::Array: {
        if (!open(false)) return false;
        Value::Array a;
        for (;;) {
          const Step st = next_element();
          if (st == Step::Error) return false;
          if (st == Step::End) break;
          a.emplace_back();
          if (!read_value(a.back())) return false;
        }
        out = Value(std::move(a));
        return true;
      }
      case Kind::Object: {
        if (!open(true)) return false;
        Value::Object o;
        for (;;) {
          std::string_view k;
          const Step st = next_key(k);
          if (st == Step::Error) return false;
          if (st == Step::End) break;
          o.emplace_back(std::string(k), Value());
          if (!read_value(o.back().second)) return false;
        }
        out = Value(std::move(o));
        return true;
      }
      default: return fail_no_value();
    }
  }

  bool skip_value() {
    switch (peek()) {
      case Kind::Null: return literal("null");
      case Kind::Bool: return literal(text[pos] == 't' ? "true" : "false");
      case Kind::Number: {
        NumberToken tok;
        return scan_number(tok);
      }
      case Kind::String: {
        std::string_view s;
        return scan_string(s);
      }
      case Kind::Array:
        if (!open(false)) return false;
        for (;;) {
          const Step st = next_element();
          if (st == Step::Error) return false;
          if (st == Step::End) return true;
          if (!skip_value()) return false;
        }
      case Kind::Object:
        if (!open(true)) return false;
        for (;;) {
          std::string_view k;
          const Step st = next_key(k);
          if (st == Step::Error) return false;
          if (st == Step::End) return true;
          if (!skip_value()) return false;
        }
      default: return fail_no_value();
    }
  }
};

Reader::Reader(std::string_view text) : impl_(std::make_unique<Impl>()) {
  impl_->text = text;
  impl_->frames.reserve(8);
  impl_->keys.reserve(16);
}

Reader::~Reader() = default;

Kind Reader::peek() { return impl_->peek(); }

bool Reader::read_bool(bool& out) {
  Impl& m = *impl_;
  if (m.peek() != Kind::Bool) return m.invalid_type("a boolean");
  out = m.text[m.pos] == 't';
  return m.literal(out ? "true" : "false");
}

bool Reader::read_signed(std::int64_t& out, std::int64_t lo, std::int64_t hi,
                         std::string_view expected) {
  Impl& m = *impl_;
  NumberToken tok;
  if (!m.number_for(tok, expected)) return false;
  if (!tok.integer) {
    return m.fail(fmt::format("invalid type: floating point `{}`, expected {}", echo(tok.text),
                              expected));
  }
  const auto r = std::from_chars(tok.text.data(), tok.text.data() + tok.text.size(), out);
  if (r.ec != std::errc() || out < lo || out > hi) {
    return m.fail(fmt::format("invalid value: integer `{}`, expected {}", echo(tok.text), expected));
  }
  return true;
}

bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t hi, std::string_view expected) {
  Impl& m = *impl_;
  NumberToken tok;
  if (!m.number_for(tok, expected)) return false;
  if (!tok.integer) {
    return m.fail(fmt::format("invalid type: floating point `{}`, expected {}", echo(tok.text),
                              expected));
  }
  // from_chars refuses the sign, which is what an unsigned member wants ("-0" included).
  const auto r = std::from_chars(tok.text.data(), tok.text.data() + tok.text.size(), out);
  if (r.ec != std::errc() || out > hi) {
    return m.fail(fmt::format("invalid value: integer `{}`, expected {}", echo(tok.text), expected));
  }
  return true;
}

bool Reader::read_double(double& out) {
  NumberToken tok;
  return impl_->number_for(tok, "f64") && impl_->to_floating(tok, out);
}

bool Reader::read_float(float& out) {
  NumberToken tok;
  return impl_->number_for(tok, "f32") && impl_->to_floating(tok, out);
}

bool Reader::read_string(std::string& out) {
  Impl& m = *impl_;
  if (m.peek() != Kind::String) return m.invalid_type("a string");
  std::string_view s;
  if (!m.scan_string(s)) return false;
  out.assign(s);
  return true;
}

bool Reader::read_bytes(Bytes& out) {
  Impl& m = *impl_;
  if (m.peek() != Kind::String) return m.invalid_type("a base64 string");
  std::string_view s;
  if (!m.scan_string(s)) return false;
  auto decoded = base64_decode(s);
  if (!decoded) {
    return m.fail(fmt::format("invalid value: string \"{}\", expected base64 ({})", echo(s),
                              decoded.error()));
  }
  out = std::move(*decoded);
  return true;
}

bool Reader::read_enum(std::size_t& index, std::span<const std::string_view> texts) {
  Impl& m = *impl_;
  const auto match = [&](std::string_view s) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == s) {
        index = i;
        return true;
      }
    }
    std::string allowed;
    if (texts.empty()) {
      allowed = "there are no variants";
    } else {
      allowed = texts.size() == 1 ? "expected " : "expected one of ";
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) allowed += ", ";
        allowed += fmt::format("`{}`", texts[i]);
      }
    }
    return m.fail(fmt::format("unknown variant `{}`, {}", echo(s), allowed));
  };
  const Kind k = m.peek();
  if (k == Kind::String) {
    std::string_view s;
    return m.scan_string(s) && match(s);
  }
  if (k != Kind::Object) return m.invalid_type("variant identifier");
  // {"text": null}: the one-member object form of a unit variant.
  if (!m.open(true)) return false;
  std::string_view key;
  const Step st = m.next_key(key);
  if (st == Step::Error) return false;
  if (st == Step::End) return m.fail("invalid type: empty map, expected variant identifier");
  if (!match(key)) return false;
  if (m.peek() != Kind::Null) return m.invalid_type("unit variant");
  if (!m.literal("null")) return false;
  std::string_view extra;
  const Step end = m.next_key(extra);
  if (end == Step::Error) return false;
  if (end == Step::Item) return m.fail("invalid length, expected map with a single key");
  return true;
}

bool Reader::take_null() {
  Impl& m = *impl_;
  if (m.peek() != Kind::Null) return false;
  return m.literal("null");
}

bool Reader::read_value(Value& out) { return impl_->read_value(out); }

bool Reader::skip_value() { return impl_->skip_value(); }

bool Reader::begin_record(bool& array_form, std::string_view record_name) {
  Impl& m = *impl_;
  const Kind k = m.peek();
  if (k == Kind::Object || k == Kind::Array) {
    array_form = k == Kind::Array;
    return m.open(k == Kind::Object);
  }
  return m.invalid_type(fmt::format("struct {}", record_name));
}

bool Reader::begin_sequence() {
  Impl& m = *impl_;
  if (m.peek() != Kind::Array) return m.invalid_type("a sequence");
  return m.open(false);
}

bool Reader::begin_map() {
  Impl& m = *impl_;
  if (m.peek() != Kind::Object) return m.invalid_type("a map");
  return m.open(true);
}

Step Reader::next_key(std::string_view& key) { return impl_->next_key(key); }

Step Reader::next_element() { return impl_->next_element(); }

bool Reader::finish() {
  Impl& m = *impl_;
  if (m.failed) return false;
  m.skip_ws();
  if (m.pos != m.text.size()) return m.fail_here("trailing characters");
  return true;
}

bool Reader::fail_missing_field(std::string_view key) {
  return impl_->fail(fmt::format("missing field `{}`", echo(key)));
}

bool Reader::fail_invalid_length(std::size_t got, std::string_view record_name,
                                 std::size_t fields) {
  return impl_->fail(fmt::format("invalid length {}, expected struct {} with {} elements", got,
                                 record_name, fields));
}

bool Reader::fail_surplus_elements(std::string_view record_name, std::size_t fields) {
  // Count what was given so the message says how long the array really was.
  Impl& m = *impl_;
  std::size_t got = fields + 1;
  if (!m.skip_value()) return false;
  for (;;) {
    const Step st = m.next_element();
    if (st == Step::Error) return false;
    if (st == Step::End) break;
    ++got;
    if (!m.skip_value()) return false;
  }
  return fail_invalid_length(got, record_name, fields);
}

const Error& Reader::error() const { return impl_->error; }

Error Reader::take_error() { return std::move(impl_->error); }

}  // namespace detail

// ---- parse --------------------------------------------------------------------------------

std::expected<Value, Error> parse(std::string_view text) {
  detail::Reader r(text);
  Value v;
  if (!r.read_value(v) || !r.finish()) return std::unexpected(r.take_error());
  return v;
}

}  // namespace mw::json
