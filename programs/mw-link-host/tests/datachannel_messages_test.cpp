#include "mw/link/datachannel_messages.hpp"

#include <gtest/gtest.h>

namespace mw::link {
namespace {

TEST(DataChannelMessages, HostMessagesAreSortedCompactJson) {
  EXPECT_EQ(tag_with_viewer(role_message(false), 7), R"({"canControl":false,"type":"role","viewer":7})");
  EXPECT_EQ(quality_message(QualityTier::Clear), R"({"tier":"clear","type":"quality"})");
  EXPECT_EQ(focus_message(false, false), R"({"known":false,"text":false,"type":"focus"})");
  EXPECT_EQ(focus_message(true, true), R"({"known":true,"text":true,"type":"focus"})");
  EXPECT_EQ(viewers_message(3), R"({"count":3,"type":"viewers"})");
  EXPECT_EQ(apps_message({}), R"({"list":[],"type":"apps"})");
  const std::vector<AppEntry> apps{{"b.id", "Bé", true}, {"a.id", "A", false}};
  EXPECT_EQ(apps_message(apps),
            R"({"list":[{"active":true,"id":"b.id","name":"Bé"},{"active":false,"id":"a.id","name":"A"}],"type":"apps"})");
  EXPECT_EQ(foreground_message("x", "\"X\""), R"({"id":"x","name":"\"X\"","type":"foreground"})");
  EXPECT_EQ(target_message(CaptureTarget::desktop()), R"({"kind":"desktop","type":"target"})");
  EXPECT_EQ(target_message(CaptureTarget::current()), R"({"kind":"current","type":"target"})");
  EXPECT_EQ(target_message(CaptureTarget::app("a", "A")), R"({"id":"a","kind":"app","name":"A","type":"target"})");
}

TEST(DataChannelMessages, AckCopiesTheAppsAnswer) {
  AppLine::Ack bare;
  EXPECT_EQ(ack_message(bare, 2),
            R"({"cursor":null,"deliveredMicros":-1,"injectedMicros":-1,"outcome":"","requestId":"","type":"ack","viewer":2})");
  AppLine::Ack full{9, "k3", "injected", 120, 340, AppLine::Cursor{1.0, 0.25}};
  EXPECT_EQ(ack_message(full, 9),
            R"({"cursor":[1.0,0.25],"deliveredMicros":120,"injectedMicros":340,"outcome":"injected","requestId":"k3","type":"ack","viewer":9})");
}

TEST(DataChannelMessages, ViewerRequests) {
  auto target_of = [](std::string_view text) -> std::optional<CaptureTarget> {
    auto r = parse_viewer_request(text);
    if (!r) return std::nullopt;
    if (auto* t = std::get_if<ViewerRequest::Target>(&r->value)) return t->target;
    return std::nullopt;
  };
  auto apps = parse_viewer_request(R"({"type":"apps","extra":[1]})");
  ASSERT_TRUE(apps.has_value());
  EXPECT_TRUE(std::holds_alternative<ViewerRequest::Apps>(apps->value));

  EXPECT_EQ(target_of(R"({"type":"target","kind":"desktop","id":"x"})"), CaptureTarget::desktop());
  EXPECT_EQ(target_of(R"({"kind":"current","type":"target"})"), CaptureTarget::current());
  EXPECT_EQ(target_of(R"({"type":"target","kind":"app","id":"com.a","name":"n"})"),
            CaptureTarget::app("com.a"));

  for (const char* text : {R"({"type":"Apps"})", R"({"type":"target","kind":"app","id":""})",
                           R"({"type":"target","kind":"app"})", R"({"type":"target","kind":"window"})",
                           R"({"type":1})", R"({"action":"move","u":0,"v":0})", "not json"}) {
    EXPECT_FALSE(parse_viewer_request(text).has_value()) << text;
  }
  std::string long_apps = R"({"type":"apps","pad":")";
  long_apps += std::string(kMaxPageMessage - long_apps.size() - 2, 'x') + "\"}";
  ASSERT_EQ(long_apps.size(), kMaxPageMessage);
  EXPECT_TRUE(parse_viewer_request(long_apps).has_value());
  long_apps.insert(long_apps.size() - 2, "x");
  EXPECT_FALSE(parse_viewer_request(long_apps).has_value());
}

}  // namespace
}  // namespace mw::link
