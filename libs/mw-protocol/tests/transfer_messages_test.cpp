#include "mw/protocol/transfer_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "decode_failures.hpp"
#include "frame_body.hpp"

namespace mw::protocol {
namespace {

using testing::decode_text;
using testing::expect_decode_failures;
using testing::frame_body;

TEST(TransferMessages, FileOfferAndCompleteDecoding) {
  auto offer = decode_text(decode_file_offer, R"({"id":"t1","name":"a/../b.txt","size":-1})");
  ASSERT_TRUE(offer.has_value()) << offer.error().text();
  EXPECT_EQ(*offer, (FileOffer{"t1", "a/../b.txt", -1}));  // kept as sent: checking is the saver's

  auto complete = decode_text(decode_file_complete, R"({"id":"t1","extra":0})");
  ASSERT_TRUE(complete.has_value()) << complete.error().text();
  EXPECT_EQ(complete->id, "t1");

  const testing::FailingBody failing_offers[] = {
      {R"({"id":"t1","name":"a"})", "missing field `size`"},
      {R"({"id":"t1","name":"a","size":1.5})", ""},
      {R"({"id":"t1","name":"a","size":"1"})", "invalid type"},
  };
  expect_decode_failures(decode_file_offer, failing_offers);
  const testing::FailingBody failing_completes[] = {{"{}", "missing field `id`"}};
  expect_decode_failures(decode_file_complete, failing_completes);
}

TEST(TransferMessages, ClipboardAndTextCommandDecoding) {
  auto empty = decode_text(decode_clipboard, R"({"text":""})");
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_EQ(empty->text, "");
  const testing::FailingBody failing_clipboards[] = {
      {R"({"text":null})", ""},
      {"{}", "missing field `text`"},
      {"{\"text\":\"a\nb\"}", ""},  // raw control character inside a string
  };
  expect_decode_failures(decode_clipboard, failing_clipboards);

  const std::pair<std::string_view, TextCommandKind> commands[] = {
      {"uppercase", TextCommandKind::Uppercase},
      {"lowercase", TextCommandKind::Lowercase},
      {"capitalize", TextCommandKind::Capitalize},
      {"trimWhitespace", TextCommandKind::TrimWhitespace},
      {"stripNewlines", TextCommandKind::StripNewlines},
      {"bulletList", TextCommandKind::BulletList},
  };
  for (const auto& [text, kind] : commands) {
    const std::string body = R"({"command":")" + std::string(text) + "\"}";
    auto message = decode_text(decode_text_command, body);
    ASSERT_TRUE(message.has_value()) << body << ": " << message.error().text();
    EXPECT_EQ(message->command, kind);
  }
  const testing::FailingBody failing_commands[] = {
      {R"({"command":"titlecase"})", "unknown variant `titlecase`"},
      {R"({"command":"Uppercase"})", "unknown variant `Uppercase`"},
  };
  expect_decode_failures(decode_text_command, failing_commands);
}

TEST(TransferMessages, EncodersWriteExactBodies) {
  EXPECT_EQ(frame_body(encode_file_ack({"t1", FileAckStatus::Progress, 65536, std::nullopt}),
                       FrameKind::FileAck),
            R"({"id":"t1","status":"progress","receivedBytes":65536})");
  EXPECT_EQ(frame_body(encode_file_ack({"t1", FileAckStatus::Saved, 10, "C:\\Users\\me\\a.txt"}),
                       FrameKind::FileAck),
            R"({"id":"t1","status":"saved","receivedBytes":10,"path":"C:\\Users\\me\\a.txt"})");
  EXPECT_EQ(frame_body(encode_file_ack({"t2", FileAckStatus::Error, 0, std::nullopt}),
                       FrameKind::FileAck),
            R"({"id":"t2","status":"error","receivedBytes":0})");

  EXPECT_EQ(frame_body(encode_clipboard(FrameKind::ClipboardSnapshot, "line 1\r\n\"q\" / é\x1f"),
                       FrameKind::ClipboardSnapshot),
            R"({"text":"line 1\r\n\"q\" / é\u001f"})");
  EXPECT_EQ(frame_body(encode_clipboard(FrameKind::ClipboardSet, ""), FrameKind::ClipboardSet),
            R"({"text":""})");
}

TEST(TextCommands, Transforms) {
  using K = TextCommandKind;
  const struct {
    K command;
    std::string_view in, out;
  } cases[] = {
      {K::Uppercase, "Straße ǆ ﬁx", "STRASSE Ǆ FIX"},
      {K::Lowercase, "ΟΔΟΣ", "οδο\u03C2"},
      {K::Lowercase, "Σ", "σ"},
      {K::Lowercase, "ΟΔΟΣ, ΣΑ", "οδο\u03C2, σα"},

      {K::Capitalize, "hello WORLD", "Hello World"},
      {K::Capitalize, "o'neil and 'quoted'", "O'neil And 'Quoted'"},
      {K::Capitalize, "it\u2019S \u2019tis", "It\u2019s \u2019Tis"},
      {K::Capitalize, "mary-jane", "Mary-Jane"},
      {K::Capitalize, "x2y", "X2y"},
      {K::Capitalize, "3rd ½off", "3rd ½off"},
      {K::Capitalize, "ß", "SS"},
      {K::Capitalize, "ßa ΣΑΣ", "SSa Σα\u03C3"},  // sigma is never final here
      {K::Capitalize, "a''b 2'c", "A''B 2'C"},  // quotes not after a letter open a word
      {K::Capitalize, "ÉCOLE\tnormale\nsupérieure", "École\tNormale\nSupérieure"},

      {K::TrimWhitespace, " \t a \n b\u00A0", "a \n b"},
      {K::TrimWhitespace, "\u3000\u2029", ""},

      {K::StripNewlines, "one\r\n\n  two  \nthree\n", "one two three"},
      {K::StripNewlines, "a\rb\nc", "a\rb c"},
      {K::StripNewlines, "\n \r\n\u00A0\n", ""},

      {K::BulletList, "milk\n\n eggs \n", "\u2022 milk\n\u2022 eggs"},
      {K::BulletList, "\u2022 milk", "\u2022 \u2022 milk"},
      {K::BulletList, "- a\r\nb", "\u2022 - a\n\u2022 b"},
      {K::BulletList, " \t\n \n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_text_command(c.command, c.in), c.out)
        << static_cast<int>(c.command) << " «" << c.in << "»";
  }
  for (K command : {K::Uppercase, K::Lowercase, K::Capitalize, K::TrimWhitespace,
                    K::StripNewlines, K::BulletList}) {
    EXPECT_EQ(apply_text_command(command, ""), "");
  }
}

}  // namespace
}  // namespace mw::protocol
