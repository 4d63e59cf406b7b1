#include "mw/link/value_readers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "mw/base/json.hpp"

namespace mw::link {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ValueReaders, EnvU64) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t want;
  };
  const Case cases[] = {
      {std::nullopt, 99},
      {" 42 ", 42},
      {"\t42\xE3\x80\x80", 42},  // Unicode white space (U+3000) is trimmed too
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 99},
      {"-1", 99},
      {"4 2", 99},
      {"1e3", 99},
      {"", 99},
      {"+", 99},
      {"++1", 99},
      {"\xff" "1", 99},  // not UTF-8
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    if (c.value) vars["N"] = *c.value;
    EXPECT_EQ(env_u64("N", 99, env_of(vars)), c.want) << c.value.value_or("<unset>");
  }
}

TEST(ValueReaders, EnvF64) {
  struct Case {
    std::string value;
    double want;
  };
  const Case cases[] = {
      {"2.5", 2.5},   {" 1e2 ", 100.0}, {"+.5", 0.5},     {"-3", -3.0},     {"7.", 7.0},
      {"1E-2", 0.01}, {"inf", 9.0},     {"-Infinity", 9.0}, {"NaN", 9.0},   {"1e400", 9.0},
      {"", 9.0},      {"abc", 9.0},     {"0x10", 9.0},    {"1e", 9.0},      {".", 9.0},
      {"--1", 9.0},   {"1,5", 9.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(env_f64("F", 9.0, env_of({{"F", c.value}})), c.want) << c.value;
  EXPECT_DOUBLE_EQ(env_f64("F", 9.0, env_of({})), 9.0);
}

TEST(ValueReaders, ContentLengthOf) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"Content-Length: 12", 12},
      {"CONTENT-LENGTH: 12", 12},
      {"content-length:+12", 12},
      {"content-length:\t 7 \t", 7},
      {"Content-Length : 12", std::nullopt},  // a blank before the colon
      {"Content-Length:", std::nullopt},
      {"Content-Length: -1", std::nullopt},
      {"Content-Length: 1 2", std::nullopt},
      {"Content-Length: 18446744073709551616", std::nullopt},
      {"Content-Lengths: 1", std::nullopt},
      {"Content-Length 12", std::nullopt},
      {"X-Content-Length: 12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_length_of(c.line), c.want) << c.line;
}

TEST(ValueReaders, FrameViewerId) {
  using json::Value;
  auto frame = [](Value viewer) { return Value(Value::Object{{"type", "offer"}, {"viewer", viewer}}); };
  EXPECT_EQ(frame_viewer_id(frame(Value(0))), 0u);
  EXPECT_EQ(frame_viewer_id(frame(Value(std::uint64_t{18446744073709551615u}))), 18446744073709551615u);
  EXPECT_EQ(frame_viewer_id(frame(Value(1.5))), std::nullopt);
  EXPECT_EQ(frame_viewer_id(frame(Value(-3))), std::nullopt);
  EXPECT_EQ(frame_viewer_id(frame(Value("7"))), std::nullopt);
  EXPECT_EQ(frame_viewer_id(Value(Value::Object{{"type", "offer"}})), std::nullopt);
  EXPECT_EQ(frame_viewer_id(Value(Value::Array{Value(1)})), std::nullopt);
}

}  // namespace
}  // namespace mw::link
