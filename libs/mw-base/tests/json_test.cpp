#include "mw/base/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using mw::json::from_string;
using mw::json::parse;
using mw::json::Style;
using mw::json::to_string;
using mw::json::Value;
using ::testing::HasSubstr;

// ---- fixtures: records shaped like the wire's --------------------------------------------

enum class Phase { Down, Move, RightDown };
enum class Lone { Only };

struct Touch {
  Phase phase{};
  float x = 0;
  float y = 0;
  std::uint8_t modifiers = 0;
  std::int64_t click_count = 1;
  std::optional<bool> momentum;
  std::uint64_t timestamp = 0;
  bool operator==(const Touch&) const = default;
};

struct Inner {
  std::string name;
  std::optional<std::uint16_t> code;
  bool operator==(const Inner&) const = default;
};

struct Everything {
  bool flag = false;
  std::int32_t count = 0;
  double ratio = 0;
  std::string codec;
  mw::Bytes data;
  std::optional<mw::Bytes> extra;
  std::vector<Inner> items;
  std::map<std::string, std::int64_t> table;
  Value any;
  Inner inner;
  bool operator==(const Everything&) const = default;
};

struct Single {
  Lone lone{};
  bool operator==(const Single&) const = default;
};

}  // namespace

template <>
struct mw::json::EnumTexts<Phase> {
  static constexpr std::array<std::pair<Phase, std::string_view>, 3> items{
      {{Phase::Down, "down"}, {Phase::Move, "move"}, {Phase::RightDown, "rightDown"}}};
};

template <>
struct mw::json::EnumTexts<Lone> {
  static constexpr std::pair<Lone, std::string_view> items[] = {{Lone::Only, "only"}};
};

template <>
struct mw::json::Describe<Touch> {
  static constexpr std::string_view name = "TouchEvent";
  static auto fields() {
    return std::tuple{field("phase", &Touch::phase),
                      field("x", &Touch::x, 0.0f),
                      field("y", &Touch::y, 0.0f),
                      field("modifiers", &Touch::modifiers, std::uint8_t{0}),
                      field("clickCount", &Touch::click_count, std::int64_t{1}),
                      field("momentum", &Touch::momentum),
                      field("timestampMicros", &Touch::timestamp, std::uint64_t{0})};
  }
};

template <>
struct mw::json::Describe<Inner> {
  static constexpr std::string_view name = "Inner";
  static auto fields() { return std::tuple{field("name", &Inner::name), field("code", &Inner::code)}; }
};

template <>
struct mw::json::Describe<Everything> {
  using T = Everything;
  static constexpr std::string_view name = "Everything";
  static auto fields() {
    return std::tuple{field("flag", &T::flag),   field("count", &T::count),
                      field("ratio", &T::ratio), field("codec", &T::codec, "h264"),
                      field("data", &T::data),   field("extra", &T::extra),
                      field("items", &T::items), field("table", &T::table),
                      field("any", &T::any),     field("inner", &T::inner)};
  }
};

template <>
struct mw::json::Describe<Single> {
  static constexpr std::string_view name = "Single";
  static auto fields() { return std::tuple{field("lone", &Single::lone)}; }
};

namespace {

Everything sample() {
  Everything e;
  e.flag = true;
  e.count = -7;
  e.ratio = 0.5;
  e.codec = "opus";
  e.data = {1, 2, 3};
  e.items = {{"a", 1}, {"b", std::nullopt}};
  e.table = {{"z", 1}, {"a", -2}};
  e.any = Value(Value::Object{{"k", Value(Value::Array{1, "s", nullptr})}});
  e.inner = {"in", 65535};
  return e;
}

// ---- writing ------------------------------------------------------------------------------

TEST(JsonWrite, NumberLayout) {
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {1234.5, "1234.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(mw::json::format_double(d), want) << d;

  EXPECT_EQ(mw::json::format_float(0.1f), "0.1");
  EXPECT_EQ(mw::json::format_float(16777216.0f), "16777216.0");
  EXPECT_EQ(mw::json::format_float(1e-7f), "1e-7");
  EXPECT_EQ(mw::json::format_float(3.4028235e38f), "3.4028235e38");
}

TEST(JsonWrite, FloatTextReadsBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    const auto back = from_string<double>(mw::json::format_double(d));
    ASSERT_TRUE(back) << mw::json::format_double(d);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(d))
        << mw::json::format_double(d);
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isfinite(f)) continue;
    const auto fback = from_string<float>(mw::json::format_float(f));
    ASSERT_TRUE(fback) << mw::json::format_float(f);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*fback), std::bit_cast<std::uint32_t>(f))
        << mw::json::format_float(f);
  }
}

TEST(JsonWrite, Texts) {
  const std::pair<std::string, std::string_view> cases[] = {
      {to_string(Value()), "null"},
      {to_string(Value(false)), "false"},
      {to_string(Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808"},
      {to_string(Value(std::uint64_t{18446744073709551615u})), "18446744073709551615"},
      {to_string(std::uint8_t{255}), "255"},
      {to_string(Value(std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9"))),
       R"("q\"b\\s/\b\t\n\f\r\u0001\u001f)" "\x7f\xc3\xa9\""},
      {to_string(Value(Value::Array{})), "[]"},
      {to_string(Value(Value::Object{})), "{}"},
      {to_string(mw::Bytes{}), R"("")"},
      {to_string(mw::Bytes{0xff, 0xfe}), R"("//4=")"},
      {to_string(Phase::RightDown), R"("rightDown")"},
      {to_string(std::vector<std::optional<int>>{1, std::nullopt}), "[1,null]"},
      {to_string(Touch{Phase::Move, 0.1f, 2, 3, 1, std::nullopt, 5}),
       R"({"phase":"move","x":0.1,"y":2.0,"modifiers":3,"clickCount":1,"timestampMicros":5})"},
      {to_string(Touch{Phase::Down, std::nanf(""), 0, 0, -1, false, 0}),
       R"({"phase":"down","x":null,"y":0.0,"modifiers":0,"clickCount":-1,"momentum":false,"timestampMicros":0})"},
      {to_string(sample()),
       R"({"flag":true,"count":-7,"ratio":0.5,"codec":"opus","data":"AQID",)"
       R"("items":[{"name":"a","code":1},{"name":"b"}],"table":{"a":-2,"z":1},)"
       R"("any":{"k":[1,"s",null]},"inner":{"name":"in","code":65535}})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
  }
}

TEST(JsonWrite, SortedKeysAtEveryLevel) {
  const Value v(Value::Object{
      {"b", Value(Value::Array{Value(Value::Object{{"y", 1}, {"x", 2}})})},
      {"a", Value(Value::Object{{"d", 1}, {"c", Value(Value::Object{{"f", 1}, {"e", 2}})}})},
      {"B", 0},
  });
  EXPECT_EQ(to_string(v, Style::SortedKeys),
            R"({"B":0,"a":{"c":{"e":2,"f":1},"d":1},"b":[{"x":2,"y":1}]})");
  EXPECT_EQ(to_string(Inner{"n", 3}, Style::SortedKeys), R"({"code":3,"name":"n"})");
  // Stored order is kept by the other styles.
  EXPECT_EQ(to_string(v), R"({"b":[{"y":1,"x":2}],"a":{"d":1,"c":{"f":1,"e":2}},"B":0})");
}

TEST(JsonWrite, Pretty) {
  Everything e;
  e.items = {{"a", std::nullopt}};
  e.any = Value(Value::Array{});
  EXPECT_EQ(to_string(e, Style::Pretty),
            "{\n"
            "  \"flag\": false,\n"
            "  \"count\": 0,\n"
            "  \"ratio\": 0.0,\n"
            "  \"codec\": \"\",\n"
            "  \"data\": \"\",\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"a\"\n"
            "    }\n"
            "  ],\n"
            "  \"table\": {},\n"
            "  \"any\": [],\n"
            "  \"inner\": {\n"
            "    \"name\": \"\"\n"
            "  }\n"
            "}");
}

TEST(JsonWrite, LowLevelWriter) {
  mw::json::Writer w;
  w.begin_object();
  w.key("a");
  w.number_f32(0.1f);
  w.key("b");
  w.begin_array();
  w.number(3);
  w.integer(-1);
  w.bytes(mw::as_bytes("hi"));
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(), R"({"a":0.1,"b":[3.0,-1,"aGk="]})");
}

// ---- reading ------------------------------------------------------------------------------

TEST(JsonRead, DefaultsOptionalsAndUnknownKeys) {
  auto t = from_string<Touch>(R"({"phase":"move"})");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t, (Touch{Phase::Move, 0, 0, 0, 1, std::nullopt, 0}));

  t = from_string<Touch>(
      " \t\r\n{\"ignored\":{\"deep\":[1,{\"x\":null}],\"e\":\"\\u00e9\"},\"timestampMicros\":"
      "18446744073709551615,\"momentum\":null,\"clickCount\":0,\"phase\":\"down\",\"x\":3} \n");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t, (Touch{Phase::Down, 3.0f, 0, 0, 0, std::nullopt,
                       std::numeric_limits<std::uint64_t>::max()}));

  // Keys and enum texts compare after unescaping.
  t = from_string<Touch>(R"({"ph\u0061se":"rightDown","momentum":true})");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->phase, Phase::RightDown);
  EXPECT_EQ(t->momentum, true);
}

TEST(JsonRead, EnumObjectForm) {
  auto t = from_string<Touch>(R"({"phase":{"rightDown":null}})");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->phase, Phase::RightDown);
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"phase":{"move":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"phase":{}})", "expected variant identifier"},
      {R"({"phase":{"move":null,"down":null}})", "expected map with a single key"},
      {R"({"phase":{"Move":null}})", "unknown variant `Move`"},
      {R"({"phase":3})", "invalid type: integer `3`, expected variant identifier"},
  };
  for (const auto& [text, fragment] : bad) {
    auto r = from_string<Touch>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().message, HasSubstr(fragment)) << text;
  }
  auto one = from_string<Single>(R"({"lone":"other"})");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "unknown variant `other`, expected `only`");
}

TEST(JsonRead, ArrayForm) {
  auto t = from_string<Touch>(R"(["move",1.5])");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t, (Touch{Phase::Move, 1.5f, 0, 0, 1, std::nullopt, 0}));

  t = from_string<Touch>(R"(["down",1,2,3,4,true,5])");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t, (Touch{Phase::Down, 1, 2, 3, 4, true, 5}));

  auto short_form = from_string<Touch>("[]");
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().message, "invalid length 0, expected struct TouchEvent with 7 elements");

  auto long_form = from_string<Touch>(R"(["down",1,2,3,4,true,5,6,[7]])");
  ASSERT_FALSE(long_form);
  EXPECT_EQ(long_form.error().message, "invalid length 9, expected struct TouchEvent with 7 elements");

  // A required field after the given ones cannot be left out; nested records take the form too.
  auto inner = from_string<std::vector<Inner>>(R"([["a"],["b",2],{"name":"c"}])");
  ASSERT_TRUE(inner) << inner.error().text();
  EXPECT_EQ(*inner, (std::vector<Inner>{{"a", std::nullopt}, {"b", 2}, {"c", std::nullopt}}));
  auto missing = from_string<Inner>("[]");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "invalid length 0, expected struct Inner with 2 elements");
}

TEST(JsonRead, Failures) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value"},
      {" \n ", "EOF while parsing a value"},
      {"null", "invalid type: null, expected struct TouchEvent"},
      {R"("move")", R"(invalid type: string "move", expected struct TouchEvent)"},
      {R"({"phase":"move"} {})", "trailing characters"},
      {R"({"phase":"move"}x)", "trailing characters"},
      {R"({"phase":"move","phase":"move"})", "duplicate field `phase`"},
      {R"({"phase":"move","zz":1,"zz":1})", "duplicate field `zz`"},
      {R"({"x":1})", "missing field `phase`"},
      {R"({"phase":"Move"})", "unknown variant `Move`, expected one of `down`, `move`, `rightDown`"},
      {R"({"phase":"move","x":null})", "invalid type: null, expected f32"},
      {R"({"phase":"move","x":"1"})", R"(invalid type: string "1", expected f32)"},
      {R"({"phase":"move","x":1e39})", "number out of range"},
      {R"({"phase":"move","modifiers":256})", "invalid value: integer `256`, expected u8"},
      {R"({"phase":"move","modifiers":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"phase":"move","modifiers":1.5})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"phase":"move","modifiers":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"phase":"move","modifiers":1e3})", "invalid type: floating point `1e3`, expected u8"},
      {R"({"phase":"move","modifiers":"1"})", R"(invalid type: string "1", expected u8)"},
      {R"({"phase":"move","modifiers":true})", "invalid type: boolean `true`, expected u8"},
      {R"({"phase":"move","timestampMicros":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"phase":"move","timestampMicros":18446744073709551616})", "expected u64"},
      {R"({"phase":"move","clickCount":9223372036854775808})", "expected i64"},
      {R"({"phase":"move","momentum":3})", "invalid type: integer `3`, expected a boolean"},
      {R"({"phase":"move","momentum":[]})", "invalid type: sequence, expected a boolean"},
      {R"({"phase":"move","momentum":{}})", "invalid type: map, expected a boolean"},
      {R"({"phase":"move",})", "trailing comma"},
      {R"({"phase":"move")", "EOF while parsing an object"},
      {R"({"phase" "move"})", "expected `:`"},
      {R"({"phase":"move" "x":1})", "expected `,` or `}`"},
      {R"({phase:"move"})", "key must be a string"},
      {R"({"phase":"move","zz":[1,]})", "trailing comma"},
      {R"({"phase":"move","zz":[1})", "expected `,` or `]`"},
      {R"({"phase":"move","zz":tru})", "expected ident"},
      {R"({"phase":"move","zz":NaN})", "expected value"},
      {R"({"phase":"move","zz":+1})", "expected value"},
      {R"({"phase":"move","zz":01})", "invalid number"},
      {R"({"phase":"move","zz":1.})", "invalid number"},
      {R"({"phase":"move","zz":.5})", "expected value"},
      {R"({"phase":"move","zz":-})", "invalid number"},
      {R"({"phase":"move","zz":1e})", "invalid number"},
      {"{\"phase\":\"mo\tve\"}", "control character"},
      {"{\"phase\":\"move\",\"zz\":\"\xc3\x28\"}", "invalid unicode code point"},
      {"{\"phase\":\"move\",\"zz\":\"\xed\xa0\x80\"}", "invalid unicode code point"},
      {R"({"phase":"move","zz":"\ud800"})", "unexpected end of hex escape"},
      {R"({"phase":"move","zz":"\ud800\u0041"})", "lone leading surrogate"},
      {R"({"phase":"move","zz":"\udc00"})", "lone trailing surrogate"},
      {R"({"phase":"move","zz":"\x"})", "invalid escape"},
      {R"({"phase":"move","zz":"\u12G4"})", "invalid escape"},
      {R"({"phase":"move","zz":"abc)", "EOF while parsing a string"},
      {"\xef\xbb\xbf{\"phase\":\"move\"}", "expected value"},
      {std::string_view("{\"phase\":\"move\"}\0", 17), "trailing characters"},
  };
  for (const auto& [text, fragment] : cases) {
    auto r = from_string<Touch>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().message, HasSubstr(fragment)) << text;
    EXPECT_THAT(r.error().text(), HasSubstr(" at line ")) << text;
  }
}

TEST(JsonRead, RecordMemberTypes) {
  const std::string good = to_string(sample());
  auto e = from_string<Everything>(good);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(*e, sample());

  // Missing default member takes it; extra null optional reads as absent.
  auto d = from_string<Everything>(
      R"({"flag":false,"count":1,"ratio":3,"data":"","extra":null,"items":[],"table":{},"any":null,)"
      R"("inner":{"name":"x","code":null}})");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->codec, "h264");
  EXPECT_EQ(d->ratio, 3.0);
  EXPECT_FALSE(d->extra);
  EXPECT_FALSE(d->inner.code);
  EXPECT_TRUE(d->any.is_null());

  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"("codec":null)", "invalid type: null, expected a string"},
      {R"("data":"AQI")", "expected base64"},
      {R"("data":"AQ=D")", "expected base64"},
      {R"("data":null)", "invalid type: null, expected a base64 string"},
      {R"("count":2147483648)", "invalid value: integer `2147483648`, expected i32"},
      {R"("items":{})", "invalid type: map, expected a sequence"},
      {R"("items":[{"name":"a","code":65536}])", "expected u16"},
      {R"("items":[3])", "invalid type: integer `3`, expected struct Inner"},
      {R"("table":[])", "invalid type: sequence, expected a map"},
      {R"("table":{"a":1,"a":2})", "duplicate field `a`"},
      {R"("inner":{})", "missing field `name`"},
      {R"("ratio":1e400)", "number out of range"},
  };
  for (const auto& [member, fragment] : bad) {
    // The valid body with one member replaced.
    const std::string key(member.substr(0, member.find(':')));
    std::string text = good;
    const auto at = text.find(key + ":");
    ASSERT_NE(at, std::string::npos) << key;
    std::size_t end = at + key.size() + 1;
    int depth = 0;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') {
        if (depth == 0) break;
        --depth;
      }
      if (c == ',' && depth == 0) break;
    }
    text.replace(at, end - at, member);
    auto r = from_string<Everything>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().message, HasSubstr(fragment)) << text;
  }
}

TEST(JsonRead, IntegerWidths) {
  EXPECT_TRUE(from_string<std::int8_t>("-128"));
  EXPECT_FALSE(from_string<std::int8_t>("-129"));
  EXPECT_FALSE(from_string<std::int8_t>("128"));
  EXPECT_TRUE(from_string<std::uint16_t>("65535"));
  EXPECT_FALSE(from_string<std::uint16_t>("65536"));
  EXPECT_TRUE(from_string<std::uint32_t>("4294967295"));
  EXPECT_FALSE(from_string<std::uint32_t>("4294967296"));
  EXPECT_FALSE(from_string<std::uint32_t>("-0"));
  EXPECT_EQ(from_string<std::int32_t>("-0").value_or(1), 0);
  EXPECT_EQ(from_string<std::int64_t>("-9223372036854775808").value_or(0),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(from_string<std::int64_t>("-9223372036854775809"));
  EXPECT_EQ(from_string<std::uint64_t>("18446744073709551615").value_or(0),
            std::numeric_limits<std::uint64_t>::max());
  // A float member takes integers and tiny magnitudes.
  EXPECT_EQ(from_string<float>("3").value_or(0), 3.0f);
  EXPECT_EQ(from_string<double>("1e-400").value_or(1), 0.0);
  EXPECT_EQ(from_string<double>("18446744073709551616").value_or(0), 18446744073709551616.0);
}

TEST(JsonRead, PositionsOnMultipleLines) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{\n  \"phase\": \"move\",\n  \"phase\": \"up\"\n}",
       "duplicate field `phase` at line 3 column 9"},
      {"{\n \"phase\": \"move\",\n \"modifiers\": 300\n}",
       "invalid value: integer `300`, expected u8 at line 3 column 17"},
      {"{\n \"x\": 1\n}", "missing field `phase` at line 3 column 1"},
      {"{\n", "EOF while parsing an object at line 2 column 1"},
      {"\n\n", "EOF while parsing a value at line 3 column 1"},
      {"{\"phase\":\"move\"}\n\n  x", "trailing characters at line 3 column 3"},
  };
  for (const auto& [text, want] : cases) {
    auto r = from_string<Touch>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), want);
  }
}

TEST(JsonRead, NestingLimit) {
  const auto nest = [](int levels, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  EXPECT_TRUE(parse(nest(127)));
  auto deep = parse(nest(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_EQ(deep.error().column, 128u);

  // The record's own object is the first level, also for skipped and pass-through values.
  EXPECT_TRUE(from_string<Touch>(R"({"phase":"move","zz":)" + nest(126) + "}"));
  EXPECT_FALSE(from_string<Touch>(R"({"phase":"move","zz":)" + nest(127) + "}"));
  EXPECT_FALSE(from_string<Everything>(R"({"any":)" + nest(127) + "}"));
  // Hostile depth far beyond the limit fails cleanly rather than exhausting the stack.
  EXPECT_FALSE(parse(std::string(100000, '[')));
  EXPECT_FALSE(parse(std::string(100000, '{')));
}

TEST(JsonRead, ManyKeysStayLinear) {
  std::string text = "{";
  for (int i = 0; i < 20000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k17\":0}";
  auto r = parse(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "duplicate field `k17`");
  text.replace(text.rfind("k17"), 3, "end");
  EXPECT_TRUE(parse(text));
}

TEST(JsonRead, EchoedTextIsEscapedAndShort) {
  auto r = from_string<Touch>(R"({"phase":"a\nb\u001b[31m)" + std::string(200, 'x') + "\"}");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("unknown variant `a\\nb\\u001b[31mxxx"));
  EXPECT_THAT(r.error().message, HasSubstr("...`"));
  EXPECT_LT(r.error().message.size(), 200u);
}

// ---- Value --------------------------------------------------------------------------------

TEST(JsonValue, ParseKeepsKindsAndOrder) {
  auto v = parse(R"({"i":-3,"u":18446744073709551615,"s":9223372036854775807,"d":2.0,)"
                 R"("big":1e400000000000000000000,"e":"\u00e9\ud83d\ude00","z":[true,null]})");
  // An out-of-range number is refused rather than turned into an infinity.
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "number out of range");

  v = parse(R"({"i":-3,"u":18446744073709551615,"s":9223372036854775807,"d":2.0,)"
            R"("h":100000000000000000000,"e":"\u00e9\ud83d\ude00\/","z":[true,null]})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_TRUE(v->find("i")->is_int());
  EXPECT_TRUE(v->find("u")->is_uint());
  EXPECT_TRUE(v->find("s")->is_int());
  EXPECT_TRUE(v->find("d")->is_double());
  EXPECT_TRUE(v->find("h")->is_double());
  EXPECT_EQ(v->find("e")->as_string(), "\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(v->as_object().front().first, "i");
  EXPECT_EQ(to_string(*v),
            R"({"i":-3,"u":18446744073709551615,"s":9223372036854775807,"d":2.0,)"
            R"("h":1e20,"e":")" "\xc3\xa9\xf0\x9f\x98\x80/" R"(","z":[true,null]})");

  auto dup = parse(R"([{"a":1,"a":1}])");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate field `a` at line 1 column 11");
}

TEST(JsonValue, FromValueUsesTheSameRules) {
  auto v = parse(R"({"phase":"move","modifiers":7,"extra":[1]})");
  ASSERT_TRUE(v);
  auto t = mw::json::from_value<Touch>(*v);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->modifiers, 7);
  auto bad = mw::json::from_value<Touch>(Value(Value::Object{{"phase", "move"}, {"modifiers", 1.0}}));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, HasSubstr("expected u8"));
}

TEST(JsonRoundTrip, RecordsAndValues) {
  const Touch t{Phase::RightDown, -0.25f, 1e-7f, 17, -3, true, 42};
  auto back = from_string<Touch>(to_string(t, Style::Pretty));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, t);
  auto sorted = from_string<Everything>(to_string(sample(), Style::SortedKeys));
  ASSERT_TRUE(sorted) << sorted.error().text();
  EXPECT_EQ(*sorted, sample());

  const std::string_view texts[] = {
      R"({"a":[1,-2,3.5,"x",{"b":null}],"c":true,"d":"\u0001\"\\"})",
      R"([[],{},"",0.0,-0.0,1e-7,18446744073709551615])",
  };
  for (auto text : texts) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(to_string(*v), text);
  }
}

}  // namespace
