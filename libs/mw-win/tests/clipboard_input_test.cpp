#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mw/win/clipboard.hpp"
#include "mw/win/input.hpp"
#include "mw/win/message_box.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

class ClipboardStandIn : public test::StandInTest {
 protected:
  std::vector<nlohmann::json> desktop_log() {
    std::vector<nlohmann::json> lines;
    std::ifstream in(root_ / "desktop-log.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  static HGLOBAL block_of(std::vector<std::uint8_t> bytes) {
    HGLOBAL h = global_alloc(gmem_moveable, bytes.size());
    void* p = global_lock(h);
    std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(p));
    global_unlock(h);
    return h;
  }
};

TEST_F(ClipboardStandIn, ABlockSetOnTheClipboardIsTheClipboardsAndReadsBackUntilClosed) {
  ASSERT_TRUE(open_clipboard(nullptr));
  ASSERT_TRUE(empty_clipboard());
  const HGLOBAL mine = block_of({'h', 0, 'i', 0, 0, 0});
  EXPECT_EQ(set_clipboard_data(cf_unicodetext, mine), mine);
  EXPECT_EQ(testing::live_global_blocks(), 0u);  // taken by the clipboard
  EXPECT_EQ(get_clipboard_data(cf_dib), nullptr);
  const HGLOBAL theirs = get_clipboard_data(cf_unicodetext);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(global_size(theirs), 6u);
  ASSERT_TRUE(close_clipboard());
  EXPECT_EQ(testing::live_global_blocks(), 0u);  // the clipboard's block went with the close
  EXPECT_EQ(global_lock(theirs), nullptr);
  EXPECT_EQ(testing::clipboard_text(), u"hi");

  // Not open: every call but open fails.
  EXPECT_FALSE(close_clipboard());
  EXPECT_EQ(get_last_error(), error_clipboard_not_open);
  EXPECT_EQ(get_clipboard_data(cf_unicodetext), nullptr);
  EXPECT_EQ(get_last_error(), error_clipboard_not_open);
}

TEST_F(ClipboardStandIn, IsRefusedWhileAnotherOwnerOrAnotherThreadHoldsIt) {
  testing::hold_clipboard_elsewhere(true);
  EXPECT_FALSE(open_clipboard(nullptr));
  EXPECT_EQ(get_last_error(), error_access_denied);
  testing::hold_clipboard_elsewhere(false);

  ASSERT_TRUE(open_clipboard(nullptr));
  BOOL other_thread = -1;
  std::thread([&] { other_thread = open_clipboard(nullptr); }).join();
  EXPECT_EQ(other_thread, 0);
  EXPECT_TRUE(close_clipboard());

  // A thread that ends with the clipboard open leaves it free for the next one.
  std::thread([] { ASSERT_TRUE(open_clipboard(nullptr)); }).join();
  EXPECT_FALSE(testing::clipboard_is_open());
  EXPECT_TRUE(open_clipboard(nullptr));
  EXPECT_TRUE(close_clipboard());
}

INPUT key(WORD vk, bool up) {
  INPUT in;
  in.type = input_keyboard;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? keyeventf_keyup : 0;
  return in;
}

UINT chord(WORD letter) {
  const INPUT keys[] = {key(vk_control, false), key(letter, false), key(letter, true), key(vk_control, true)};
  return send_input(4, keys, sizeof(INPUT));
}

TEST_F(ClipboardStandIn, TheFocusedTextBoxCopiesAndPastesThroughTheClipboard) {
  testing::put_clipboard_text(u"before");
  testing::set_focused_text_box({u"hello world", 6, 6});
  EXPECT_EQ(chord(0x43), 4u);
  EXPECT_EQ(testing::clipboard_text(), u"before");  // nothing selected: nothing copied

  testing::set_focused_text_box({u"hello world", 0, 5});
  chord(0x43);
  EXPECT_EQ(testing::clipboard_text(), u"hello");
  testing::put_clipboard_text(u"\U0001F600!");
  chord(0x56);
  EXPECT_EQ(testing::focused_text_box(), (testing::TextBox{u"\U0001F600! world", 3, 3}));

  // The letter alone, without Control, is no command.
  const INPUT v[] = {key(0x56, false), key(0x56, true)};
  send_input(2, v, sizeof(INPUT));
  EXPECT_EQ(testing::focused_text_box()->text, u"\U0001F600! world");
  EXPECT_EQ(testing::send_input_calls().size(), 4u);
  EXPECT_EQ(testing::send_input_calls()[3][1], (testing::SentInput{testing::KeyInput{0x56, 0, keyeventf_keyup}}));
}

TEST_F(ClipboardStandIn, DesktopJsonFocusesATextBoxAndAPasteLogsItsNewText) {
  {
    std::ofstream(root_ / "desktop.json") << R"({"text_box": {"text": "hello world", "selection": [0, 5]}})";
  }
  chord(0x43);
  EXPECT_EQ(testing::clipboard_text(), u"hello");
  testing::put_clipboard_text(u"HI");
  chord(0x56);
  EXPECT_EQ(testing::focused_text_box(), (testing::TextBox{u"HI world", 2, 2}));
  const auto log = desktop_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), (nlohmann::json{{"call", "text_box"}, {"text", "HI world"}, {"selection", {2, 2}}}));
}

TEST_F(ClipboardStandIn, ABrokenTextBoxEntryFocusesNothing) {
  for (const char* fixture : {R"({"text_box": {"text": "abc", "selection": [2, 9]}})",
                              R"({"text_box": {"text": "abc", "selection": [2, 1]}})", R"({"text_box": 5})"}) {
    SCOPED_TRACE(fixture);
    testing::reset();
    std::ofstream(root_ / "desktop.json") << fixture;
    chord(0x43);
    EXPECT_FALSE(testing::focused_text_box());
  }
}

TEST_F(ClipboardStandIn, SendInputFailsOnAWrongSizeOrAScriptedFaultAndRecordsAnyway) {
  const INPUT k[] = {key(0xAF, false)};
  EXPECT_EQ(send_input(1, k, sizeof(INPUT) - 1), 0u);
  EXPECT_EQ(get_last_error(), error_invalid_parameter);
  testing::fail_call("send_input", error_access_denied, 1);
  EXPECT_EQ(send_input(1, k, sizeof(INPUT)), 0u);
  EXPECT_EQ(get_last_error(), error_access_denied);
  EXPECT_EQ(send_input(1, k, sizeof(INPUT)), 1u);
  EXPECT_EQ(testing::send_input_calls().size(), 3u);
  const auto calls = testing::thread_affine_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().thread, std::this_thread::get_id());
}

TEST_F(ClipboardStandIn, MessageBoxesAreRecordedAndAnsweredAsScripted) {
  EXPECT_EQ(message_box(nullptr, u"text", u"caption", mb_iconinformation), idok);
  testing::set_message_box_answer(idno);
  EXPECT_EQ(message_box(nullptr, u"sure?", u"q", mb_yesno), idno);
  EXPECT_EQ(testing::message_box_calls()[0], (testing::MessageBoxCall{u"text", u"caption", mb_iconinformation}));
}

TEST_F(ClipboardStandIn, DesktopCallsGoToTheSharedLogOneWholeLineEach) {
  ASSERT_TRUE(open_clipboard(nullptr));
  ASSERT_TRUE(close_clipboard());
  const INPUT k[] = {key(0xB3, false)};
  send_input(1, k, sizeof(INPUT));
  message_box(nullptr, u"t\u00e9xt", u"c", mb_ok);
  const auto first = desktop_log();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0]["call"], "open_clipboard");
  EXPECT_EQ(first[2]["call"], "send_input");
  EXPECT_EQ(first[2]["inputs"][0]["vk"], 0xB3);
  EXPECT_EQ(first[3]["text"], "t\u00e9xt");
  EXPECT_EQ(std::filesystem::status(root_ / "desktop-log.jsonl").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Writers on several threads (as several processes would) never split each other's lines.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([] {
      for (int i = 0; i < 50; ++i) message_box(nullptr, std::u16string(500, u'x'), u"c", mb_ok);
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(desktop_log().size(), 204u);  // each line parses as one object
}

}  // namespace
}  // namespace mw::win
