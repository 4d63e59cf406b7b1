#include "mw/link/page_input.hpp"

#include <gtest/gtest.h>

namespace mw::link {
namespace {

std::vector<std::string> lines_of(std::string_view message) {
  auto out = translate_page_input(message);
  return out ? out->lines : std::vector<std::string>{};
}

TEST(PageInput, PointerActions) {
  struct Case {
    std::string message;
    std::string line;
  };
  const std::vector<Case> cases = {
      {R"({"action":"move","u":1.7,"v":-0.2,"requestId":"m1","timestampMicros":5})",
       R"({"input":{"action":"move","requestId":"m1","timestampMicros":5,"u":1.0,"v":0.0}})"},
      {R"({"action":"move","u":1,"v":0.5})",
       R"({"input":{"action":"move","requestId":"","timestampMicros":0,"u":1.0,"v":0.5}})"},
      {R"({"action":"scroll","u":0.5,"v":0.5})",
       R"({"input":{"action":"scroll","dx":0.0,"dy":0.0,"requestId":"","timestampMicros":0,"u":0.5,"v":0.5}})"},
      {R"({"action":"scroll","u":0.5,"v":0.5,"dx":-300,"dy":"7"})",
       R"({"input":{"action":"scroll","dx":-300.0,"dy":0.0,"requestId":"","timestampMicros":0,"u":0.5,"v":0.5}})"},
      {R"({"action":"click","u":0.25,"v":0.75,"count":2,"requestId":"c3"})",
       R"({"input":{"action":"click","clickCount":2,"requestId":"c3","timestampMicros":0,"u":0.25,"v":0.75}})"},
      {R"({"action":"dragEnd","u":0,"v":1,"timestampMicros":-1})",
       R"({"input":{"action":"dragEnd","requestId":"","timestampMicros":0,"u":0.0,"v":1.0}})"},
      {R"({"action":"rightClick","u":0.1,"v":0.2,"timestampMicros":1.5,"requestId":7})",
       R"({"input":{"action":"rightClick","requestId":"","timestampMicros":0,"u":0.1,"v":0.2}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.message), std::vector<std::string>{c.line}) << c.message;
  }
  EXPECT_EQ(translate_page_input(cases[4].message)->request_id, "c3");
}

TEST(PageInput, ClickCountIsLimited) {
  for (auto [count, n] : std::vector<std::pair<std::string, std::string>>{
           {"0", "1"}, {"-5", "1"}, {"2.5", "1"}, {"7", "3"}, {"3", "3"},
           {"9223372036854775808", "1"}, {"\"2\"", "1"}, {"null", "1"}}) {
    auto lines = lines_of(R"({"action":"click","u":0,"v":0,"count":)" + count + "}");
    ASSERT_EQ(lines.size(), 1u) << count;
    EXPECT_NE(lines[0].find("\"clickCount\":" + n + ","), std::string::npos) << count << lines[0];
  }
  auto lines = lines_of(R"({"action":"click","u":0,"v":0})");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"clickCount\":1,"), std::string::npos);
}

TEST(PageInput, KeysAndText) {
  EXPECT_EQ(lines_of(R"({"action":"key","key":"Escape","modifiers":4,"timestampMicros":9,"requestId":"k1"})"),
            (std::vector<std::string>{
                R"({"key":{"action":"down","keycode":53,"modifiers":4,"timestampMicros":9}})",
                R"({"key":{"action":"up","keycode":53,"modifiers":4,"timestampMicros":9}})"}));
  EXPECT_EQ(translate_page_input(R"({"action":"key","key":"A","requestId":"k1"})")->request_id, "k1");
  // A given code wins over the name.
  auto lines = lines_of(R"({"action":"key","code":122,"key":"A"})");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"key":{"action":"down","keycode":122,"modifiers":0,"timestampMicros":0}})");
  EXPECT_EQ(lines_of(R"({"action":"text","text":""})"),
            std::vector<std::string>{R"({"key":{"action":"text","modifiers":0,"text":"","timestampMicros":0}})"});
  EXPECT_EQ(lines_of(R"({"action":"text","text":"héllo\n","modifiers":1})"),
            std::vector<std::string>{R"({"key":{"action":"text","modifiers":1,"text":"héllo\n","timestampMicros":0}})"});
}

TEST(PageInput, KeyNames) {
  for (auto [name, code] : std::vector<std::pair<std::string, std::uint16_t>>{
           {"A", 0}, {"Esc", 53}, {"Escape", 53}, {" ", 49}, {"Space", 49}, {"\\", 42},
           {"`", 50}, {"Right", 124}, {"ArrowRight", 124}, {"0", 29}, {"M", 46}}) {
    EXPECT_EQ(dom_keycode(name), code) << name;
  }
  for (const char* name : {"a", "", "F1", "Delete", "escape", "Home"}) {
    EXPECT_EQ(dom_keycode(name), std::nullopt) << name;
  }
}

TEST(PageInput, NotInputMessages) {
  for (const char* message : {
           R"({"action":"move","u":0.5})",
           R"({"action":"move","u":0.5,"v":"0.5"})",
           R"({"action":"click","u":1e999,"v":0})",
           R"({"action":"key","key":"a"})",
           R"({"action":"key"})",
           R"({"action":"text"})",
           R"({"action":"pinch","u":0,"v":0})",
           R"({"action":"Click","u":0,"v":0})",
           R"({"action":5})",
           R"({"type":"apps"})",
           "{",
       }) {
    EXPECT_FALSE(translate_page_input(message).has_value()) << message;
  }
}

TEST(PageInput, LengthLimit) {
  std::string message = R"({"action":"move","u":0,"v":0,"pad":")";
  message += std::string(16384 - message.size() - 2, 'x') + "\"}";
  ASSERT_EQ(message.size(), 16384u);
  EXPECT_TRUE(translate_page_input(message).has_value());
  message.insert(message.size() - 2, "x");
  EXPECT_FALSE(translate_page_input(message).has_value());
}

}  // namespace
}  // namespace mw::link
