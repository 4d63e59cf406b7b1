#include "mw/os/clipboard.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "mw/base/text.hpp"
#include "mw/win/clipboard.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::os {
namespace {

using protocol::TextCommandKind;
using win::testing::KeyInput;
using win::testing::SentInput;
using Calls = std::vector<std::vector<SentInput>>;

constexpr ClipboardWaits kNoWaits{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};

std::vector<SentInput> chord(win::WORD letter) {
  return {KeyInput{0x11, 0, 0}, KeyInput{letter, 0, 0}, KeyInput{letter, 0, win::keyeventf_keyup},
          KeyInput{0x11, 0, win::keyeventf_keyup}};
}

class ClipboardText : public win::test::StandInTest {};

TEST_F(ClipboardText, TextOutsideTheBasicPlaneGoesThroughAsSurrogatePairs) {
  const std::string text = "a\U0001F600b\u00e9";
  ASSERT_TRUE(set_clipboard_text(text, kNoWaits));
  EXPECT_EQ(win::testing::clipboard_text(), u"a\U0001F600b\u00e9");
  EXPECT_EQ(win::testing::clipboard_content().at(win::cf_unicodetext).size(), 6u * 2);  // 5 units + NUL
  EXPECT_EQ(get_clipboard_text(kNoWaits), text);
  EXPECT_FALSE(win::testing::clipboard_is_open());
  EXPECT_EQ(win::testing::live_global_blocks(), 0u);
}

TEST_F(ClipboardText, ReadsWhatOtherProgramsLeave) {
  struct Case {
    const char* what;
    std::map<win::UINT, std::vector<std::uint8_t>> content;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a block without a NUL ends at its end", {{win::cf_unicodetext, {'o', 0, 'k', 0}}}, "ok"},
      {"an odd last byte is not a unit", {{win::cf_unicodetext, {'o', 0, 'k'}}}, "o"},
      {"the text ends at its first NUL", {{win::cf_unicodetext, {'a', 0, 0, 0, 'b', 0}}}, "a"},
      {"an empty text is a text", {{win::cf_unicodetext, {0, 0}}}, ""},
      {"an unpaired surrogate", {{win::cf_unicodetext, {0x3D, 0xD8, 'x', 0, 0, 0}}}, "\uFFFDx"},
      {"only a picture", {{win::cf_dib, {1, 2, 3}}}, std::nullopt},
      {"nothing at all", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    win::testing::put_clipboard_content(c.content);
    EXPECT_EQ(get_clipboard_text(kNoWaits), c.expected) << c.what;
    EXPECT_FALSE(win::testing::clipboard_is_open()) << c.what;
  }
}

TEST_F(ClipboardText, ABusyClipboardIsTriedTenTimesThenGivesNothing) {
  win::testing::put_clipboard_text(u"theirs");
  win::testing::hold_clipboard_elsewhere(true);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(open_clipboard_with_retry({std::chrono::milliseconds(2), {}}));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));  // ten pauses
  EXPECT_EQ(win::testing::call_count("open_clipboard"), 10u);
  EXPECT_EQ(get_clipboard_text(kNoWaits), std::nullopt);
  EXPECT_FALSE(set_clipboard_text("mine", kNoWaits));
  EXPECT_EQ(win::testing::clipboard_text(), u"theirs");

  // Freed on the third attempt: the open succeeds.
  win::testing::hold_clipboard_elsewhere(false);
  win::testing::fail_call("open_clipboard", win::error_access_denied, 2);
  EXPECT_EQ(get_clipboard_text(kNoWaits), "theirs");
}

TEST_F(ClipboardText, AFailedStepClosesTheClipboardAndLeaksNoBlock) {
  for (const char* call : {"global_alloc", "global_lock", "set_clipboard_data"}) {
    win::testing::fail_call(call, win::error_not_enough_memory, 1);
    EXPECT_FALSE(set_clipboard_text("x", kNoWaits)) << call;
    EXPECT_FALSE(win::testing::clipboard_is_open()) << call;
    EXPECT_EQ(win::testing::live_global_blocks(), 0u) << call;
  }
  win::testing::put_clipboard_text(u"x");
  win::testing::fail_call("global_lock", win::error_invalid_handle, 1);
  EXPECT_EQ(get_clipboard_text(kNoWaits), std::nullopt);
  EXPECT_FALSE(win::testing::clipboard_is_open());
}

class TextCommands : public ClipboardText {
 protected:
  void select(std::u16string text, std::size_t start, std::size_t end) {
    win::testing::set_focused_text_box({std::move(text), start, end});
  }
};

TEST_F(TextCommands, EachKindRewritesTheSelectionAndTheUsersTextComesBack) {
  struct Case {
    TextCommandKind kind;
    std::u16string selected;
    std::u16string pasted;
  };
  const Case cases[] = {
      {TextCommandKind::Uppercase, u"stra\u00dfe", u"STRASSE"},
      {TextCommandKind::Lowercase, u"\U00010400BC", u"\U00010428bc"},
      {TextCommandKind::Capitalize, u"hello world", u"Hello World"},
      {TextCommandKind::TrimWhitespace, u"  x  ", u"x"},
      {TextCommandKind::StripNewlines, u"a\nb", u"a b"},
      {TextCommandKind::BulletList, u"a\nb", u"\u2022 a\n\u2022 b"},
      {TextCommandKind::Uppercase, u"SAME", u"SAME"},  // unchanged text is still pasted
  };
  for (const auto& c : cases) {
    win::testing::reset();
    win::testing::put_clipboard_text(u"users");
    select(u"<" + c.selected + u">", 1, 1 + c.selected.size());
    const auto result = transform_selection(c.kind, kNoWaits);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, mw::utf16_to_utf8_lossy(c.selected));
    EXPECT_EQ(result->second, mw::utf16_to_utf8_lossy(c.pasted));
    EXPECT_EQ(win::testing::focused_text_box()->text, u"<" + c.pasted + u">");
    EXPECT_EQ(win::testing::send_input_calls(), (Calls{chord(0x43), chord(0x56)}));
    EXPECT_EQ(win::testing::clipboard_text(), u"users");
    EXPECT_FALSE(win::testing::clipboard_is_open());
    EXPECT_EQ(win::testing::live_global_blocks(), 0u);
  }
}

TEST_F(TextCommands, NothingSelectedPastesNothingAndPutsTheUsersTextBack) {
  win::testing::put_clipboard_text(u"users");
  select(u"text", 2, 2);
  EXPECT_EQ(transform_selection(TextCommandKind::Uppercase, kNoWaits), std::nullopt);
  EXPECT_EQ(win::testing::send_input_calls(), (Calls{chord(0x43)}));
  EXPECT_EQ(win::testing::focused_text_box()->text, u"text");
  EXPECT_EQ(win::testing::clipboard_text(), u"users");
}

TEST_F(TextCommands, APictureOnTheClipboardIsNotSavedAndTheRewrittenTextStays) {
  win::testing::put_clipboard_content({{win::cf_dib, {1, 2, 3}}});
  select(u"abc", 0, 3);
  EXPECT_TRUE(transform_selection(TextCommandKind::Uppercase, kNoWaits));
  EXPECT_EQ(win::testing::focused_text_box()->text, u"ABC");
  EXPECT_EQ(win::testing::clipboard_content(),
            (std::map<win::UINT, std::vector<std::uint8_t>>{{win::cf_unicodetext, {'A', 0, 'B', 0, 'C', 0, 0, 0}}}));
}

TEST_F(TextCommands, AFailedRestoreIsReportedAndTheRewrittenTextStays) {
  win::testing::put_clipboard_text(u"users");
  select(u"abc", 0, 3);
  // Saving, clearing, reading the copy and placing the rewritten text open it four times.
  win::testing::fail_call_after("open_clipboard", 4, win::error_access_denied);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(transform_selection(TextCommandKind::Uppercase, kNoWaits));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "selection: could not put the clipboard back after a text command\n");
  EXPECT_EQ(win::testing::focused_text_box()->text, u"ABC");
  EXPECT_EQ(win::testing::clipboard_text(), u"ABC");
}

TEST_F(TextCommands, WhenTheRewrittenTextCannotBePlacedNothingIsPasted) {
  win::testing::put_clipboard_text(u"users");
  select(u"abc", 0, 3);
  win::testing::fail_call_after("set_clipboard_data", 1, win::error_not_enough_memory, 1);
  const auto result = transform_selection(TextCommandKind::Uppercase, kNoWaits);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->second, "ABC");
  EXPECT_EQ(win::testing::send_input_calls(), (Calls{chord(0x43)}));
  EXPECT_EQ(win::testing::focused_text_box()->text, u"abc");
  EXPECT_EQ(win::testing::clipboard_text(), u"users");
}

}  // namespace
}  // namespace mw::os
