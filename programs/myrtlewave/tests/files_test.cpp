// Files from the phone through the main loop: what the phone hears back, what the console
// shows, what is left on disk, and what is (never) done with a saved file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mw/win/test/stand_in_fixture.hpp"
#include "loop_fixture.hpp"
#include "mw/app/language.hpp"
#include "mw/base/files.hpp"
#include "mw/base/json.hpp"
#include "mw/base/text.hpp"
#include "mw/protocol/wire.hpp"
#include "mw/win/shell.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;
using protocol::FileAck;
using protocol::FileAckStatus;

class Files : public testing::LoopTest<win::test::StandInTest> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    env_.set("USERPROFILE", root_.string());
    // The loop was made before the profile pointed here.
    loop.files.receiver.folder = os::downloads_folder();
    folder_ = root_ / "Downloads" / "Myrtlewave";
  }

  void offer(std::string id, std::string name, std::int64_t size) {
    dispatch_network_event(loop, net::event::FileOffer{{std::move(id), std::move(name), size}});
  }
  void chunk(std::size_t length, std::uint8_t fill = 0x5A) {
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(fill + i * 7);
    sent_.insert(sent_.end(), data.begin(), data.end());
    dispatch_network_event(loop, net::event::FileChunk{std::move(data)});
  }
  void complete(std::string id) { dispatch_network_event(loop, net::event::FileComplete{{std::move(id)}}); }

  // The FileAcks sent to the phone since the last call, and nothing else.
  std::vector<FileAck> acks() {
    std::vector<FileAck> out;
    for (const auto& command : phone.drain()) {
      const auto* send = std::get_if<net::command::SendFrame>(&command);
      if (!send) continue;
      protocol::FrameDecoder decoder;
      for (const auto& frame : protocol::decode_frames(decoder, send->frame)) {
        EXPECT_EQ(frame.kind, protocol::FrameKind::FileAck);
        auto ack = json::from_string<FileAck>(as_text(frame.payload));
        EXPECT_TRUE(ack);
        if (ack) out.push_back(*ack);
      }
    }
    return out;
  }
  std::vector<fs::path> files_left() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) out.push_back(e.path().filename());
    return out;
  }

  fs::path folder_;
  Bytes sent_;  // every chunk's bytes, in order
};

FileAck progress(std::string id, std::int64_t n) { return {std::move(id), FileAckStatus::Progress, n, std::nullopt}; }
FileAck error(std::string id, std::int64_t n) { return {std::move(id), FileAckStatus::Error, n, std::nullopt}; }

TEST_F(Files, ASavedFileIsByteIdenticalAndOnlyShownInItsFolder) {
  offer("t1", "holiday.jpg", 600'000);
  EXPECT_EQ(acks(), std::vector{progress("t1", 0)});
  chunk(200'000);
  chunk(200'000);  // crosses 262,144
  chunk(200'000);  // crosses 524,288
  EXPECT_EQ(acks(), (std::vector{progress("t1", 400'000), progress("t1", 600'000)}));
  complete("t1");

  const fs::path saved = folder_ / "holiday.jpg";
  EXPECT_EQ(acks(), (std::vector{FileAck{"t1", FileAckStatus::Saved, 600'000, saved.string()}}));
  EXPECT_EQ(out, (std::vector<std::string>{"  file: receiving holiday.jpg (600000 bytes)…",
                                           "  file: saved to " + saved.string()}));
  EXPECT_TRUE(err.empty());
  const auto content = read_file(saved);
  ASSERT_TRUE(content);
  EXPECT_TRUE(std::ranges::equal(as_bytes(*content), sent_));

  EXPECT_EQ(loop.files.last_received_file, saved);
  const UiState ui = loop.app.ui.copy();
  EXPECT_TRUE(ui.file_received);
  EXPECT_EQ(ui.pending_balloon, std::pair(std::string("File received"), std::string("holiday.jpg")));
  // Explorer is asked to select the file, which never opens it.
  const win::testing::ShellExecuteCall select{
      u"open", u"explorer.exe", u"/select,\"" + utf8_to_utf16_lossy(saved.string()) + u"\"", u"", win::sw_shownormal};
  EXPECT_EQ(win::testing::shell_execute_calls(), std::vector{select});
}

TEST_F(Files, ProgressReachesThePhoneOnlyWhenAChunkCrossesA256KiBMark) {
  struct Step {
    std::size_t chunk;
    std::int64_t total;
    bool sent;
  };
  const Step steps[] = {
      {100, 100, false},         {262'000, 262'100, false}, {100, 262'200, true},  // crossed 262,144
      {100, 262'300, false},     {0, 262'300, false},       {261'988, 524'288, true},  // lands on the mark
      {1, 524'289, false},       {1'048'576, 1'572'865, true},  // one chunk over several marks
  };
  offer("t", "stream.bin", 0);  // unknown size
  ASSERT_EQ(acks().size(), 1u);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.total);
    chunk(s.chunk);
    EXPECT_EQ(acks(), s.sent ? std::vector{progress("t", s.total)} : std::vector<FileAck>{});
  }
}

TEST_F(Files, RefusedAndBrokenTransfersAnswerErrorAndLeaveNoFile) {
  // A negative size is no size at all.
  offer("neg", "a.txt", -5);
  EXPECT_EQ(acks(), std::vector{error("neg", 0)});
  EXPECT_EQ(err, std::vector<std::string>{"  file: refused a.txt"});

  // A chunk past the offered size: error with the total before it; the transfer is gone.
  offer("big", "b.txt", 10);
  chunk(6);
  chunk(6);
  EXPECT_EQ(acks(), (std::vector{progress("big", 0), error("big", 6)}));
  EXPECT_TRUE(files_left().empty());
  complete("big");
  EXPECT_TRUE(acks().empty());

  // Short of the offered size: error, and the truncated file is deleted.
  offer("short", "c.txt", 10);
  chunk(4);
  complete("short");
  EXPECT_EQ(acks(), (std::vector{progress("short", 0), error("short", 4)}));
  EXPECT_TRUE(files_left().empty());

  // A second offer is refused under its own id and the first goes on; a completion under
  // another id ends it without an answer and keeps nothing.
  offer("one", "d.txt", 0);
  offer("two", "e.txt", 0);
  chunk(3);
  EXPECT_EQ(acks(), (std::vector{progress("one", 0), error("two", 0)}));
  complete("two");
  EXPECT_TRUE(acks().empty());
  EXPECT_TRUE(files_left().empty());
  EXPECT_FALSE(loop.files.receiver.transfer);

  EXPECT_EQ(err, (std::vector<std::string>{
                     "  file: refused a.txt",
                     "  file: b.txt stopped after 6 bytes — the partial file was deleted",
                     "  file: c.txt ended after 4 of 10 bytes — the partial file was deleted",
                     "  file: refused e.txt",
                     "  file: d.txt completed under another id — the partial file was deleted",
                 }));
  EXPECT_FALSE(loop.files.last_received_file);
  EXPECT_FALSE(loop.app.ui.copy().pending_balloon);
  EXPECT_TRUE(win::testing::shell_execute_calls().empty());
}

TEST_F(Files, TheSessionEndingOrTheProgramStoppingAbortsAnOpenTransfer) {
  struct Case {
    const char* name;
    std::function<void(MainLoop&)> end;
    std::string why;
  };
  const Case cases[] = {
      {"status event", [](MainLoop& l) { dispatch_network_event(l, net::event::Status{net::status::Looking{}}); },
       "the session ended"},
      {"status watch", [](MainLoop& l) { handle_status_change(l, net::status::Offline{"lost"}); }, "the session ended"},
      {"shutdown", [](MainLoop& l) { shut_down(l, false); }, "the program stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err.clear();
    // A Live status leaves the transfer alone.
    dispatch_network_event(loop, net::event::Status{net::status::Live{"Ann", 0, true, true}});
    offer("t", "half.bin", 100);
    chunk(40);
    ASSERT_TRUE(fs::exists(folder_ / "half.bin"));
    c.end(loop);
    EXPECT_FALSE(fs::exists(folder_ / "half.bin"));
    EXPECT_EQ(err, std::vector<std::string>{"  file: half.bin unfinished when " + c.why +
                                            " (40 bytes) — the partial file was deleted"});
    (void)acks();
    // The receiver is free for the next offer.
    offer("next", "next.bin", 0);
    EXPECT_EQ(acks(), std::vector{progress("next", 0)});
    complete("next");
    (void)acks();
  }
}

TEST_F(Files, ALockedPcAndWatchOnlyModeStillReceiveFiles) {
  // Files are not input: neither the lock nor --no-input holds them back.
  loop.locked = true;
  loop.app.options.no_input = true;
  set_chinese_ui(true);
  offer("t", "notes", 3);
  chunk(3);
  complete("t");
  set_chinese_ui(false);
  const fs::path saved = folder_ / "notes";
  EXPECT_EQ(acks(), (std::vector{progress("t", 0), FileAck{"t", FileAckStatus::Saved, 3, saved.string()}}));
  EXPECT_EQ(loop.app.ui.copy().pending_balloon, std::pair(std::string("已接收文件"), std::string("notes")));
  EXPECT_EQ(win::testing::shell_execute_calls().size(), 1u);
}

TEST_F(Files, ThePhonesTextsAreEscapedInConsoleLines) {
  // Cleaning keeps the right-to-left override in the stored name; the console shows it escaped.
  const std::string name = "invoice\xE2\x80\xAEtxt.exe\x1B[2J";
  offer("t", name, 0);
  chunk(1);
  complete("t");
  const std::string stored = "invoice\xE2\x80\xAEtxt.exe_[2J";
  EXPECT_TRUE(fs::exists(folder_ / stored));
  EXPECT_EQ(out, (std::vector<std::string>{
                     "  file: receiving invoice\\xE2\\x80\\xAEtxt.exe\\x1B[2J (0 bytes)…",
                     "  file: saved to " + (folder_ / "invoice\\xE2\\x80\\xAEtxt.exe_[2J").string(),
                 }));
}

TEST_F(Files, ANameThatIsTakenOrADanglingLinkGetsTheNextFreeName) {
  fs::create_directories(folder_);
  ASSERT_TRUE(write_file_atomic(folder_ / "a.txt", "keep me"));
  fs::create_symlink(root_ / "nowhere", folder_ / "a (1).txt");
  offer("t", "../a.txt", 2);
  chunk(2);
  complete("t");
  EXPECT_EQ(read_file(folder_ / "a.txt"), "keep me");
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  EXPECT_EQ(loop.files.last_received_file, folder_ / "a (2).txt");
  EXPECT_EQ(fs::file_size(folder_ / "a (2).txt"), 2u);
}

TEST(PhoneAnswers, ACommandResultGoesOnlyWithARequestId) {
  testing::FakeNetwork phone;
  AppContext app;
  app.network = phone.handle;
  send_command_result(app, std::nullopt, true);
  EXPECT_TRUE(phone.drain().empty());
  send_command_result(app, "r1", true);
  send_command_result(app, "r2", false);
  std::vector<protocol::CommandResult> results;
  for (const auto& command : phone.drain()) {
    protocol::FrameDecoder decoder;
    const auto frames = protocol::decode_frames(decoder, std::get<net::command::SendFrame>(command).frame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, protocol::FrameKind::CommandResult);
    results.push_back(*protocol::decode_command_result(frames[0].payload));
  }
  EXPECT_EQ(results, (std::vector<protocol::CommandResult>{{"r1", protocol::CommandStatus::Ok, std::nullopt},
                                                           {"r2", protocol::CommandStatus::Failed, std::nullopt}}));
}

}  // namespace
}  // namespace mw::app
