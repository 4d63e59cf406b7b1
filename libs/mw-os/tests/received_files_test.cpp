#include "mw/os/received_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/shell.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::protocol {
void PrintTo(const FileAck& ack, std::ostream* os) {
  *os << "{" << ack.id << ", " << static_cast<int>(ack.status) << ", " << ack.received_bytes << ", "
      << ack.path.value_or("(no path)") << "}";
}
}  // namespace mw::protocol

namespace mw::os {
namespace {

namespace fs = std::filesystem;
using protocol::FileAck;
using protocol::FileAckStatus;
using protocol::FileOffer;

FileAck progress(const std::string& id, std::int64_t n) { return {id, FileAckStatus::Progress, n, std::nullopt}; }
FileAck error(const std::string& id, std::int64_t n) { return {id, FileAckStatus::Error, n, std::nullopt}; }

mw::Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  mw::Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

void touch(const fs::path& p) { std::ofstream(p) << "already here"; }

// A profile folder of its own per test, as USERPROFILE.
class ReceivedFiles : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    profile_ = root_ / "profile";
    env_.set("USERPROFILE", profile_.string());
    folder_ = profile_ / "Downloads" / "Myrtlewave";
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (fs::exists(folder_))
      for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path profile_, folder_;
};

TEST_F(ReceivedFiles, FoldersComeFromTheProfileOrTheCurrentFolder) {
  EXPECT_EQ(downloads_folder(), profile_ / "Downloads" / "Myrtlewave");
  EXPECT_EQ(videos_folder(), profile_ / "Videos" / "Myrtlewave");
  EXPECT_FALSE(fs::exists(profile_)) << "nothing is created";
  win::testing::set_environment_override("USERPROFILE", std::nullopt);
  EXPECT_EQ(downloads_folder(), fs::path(".") / "Downloads" / "Myrtlewave");
  EXPECT_EQ(videos_folder(), fs::path(".") / "Videos" / "Myrtlewave");
}

TEST(SanitizeFileName, KeepsOnePlainName) {
  struct Case {
    std::string offered, want;
  } cases[] = {
      {"../../evil.txt", "evil.txt"},
      {"C:\\Users\\someone\\report.pdf", "report.pdf"},
      {"photos/", "received-file"},
      {"a:b*c?.txt", "a_b_c_.txt"},
      {"<>|\"x", "____x"},
      {"tab\there\x01.txt", "tab_here_.txt"},
      {"  ..hidden.. ", "hidden"},
      {"...", "received-file"},
      {"", "received-file"},
      {"\xE3\x80\x80\xE5\x90\x8D.txt\xC2\xA0", "\xE5\x90\x8D.txt"},  // ideographic and no-break space
      {"del\x7F and nel\xC2\x85 stay", "del\x7F and nel\xC2\x85 stay"},
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
      {"con.txt", "_con.txt"},
      {"Aux.tar.gz", "_Aux.tar.gz"},
      {"lpt9", "_lpt9"},
      {"nul", "_nul"},
      {"COM10.txt", "COM10.txt"},
      {"COM0", "COM0"},
      {"console.txt", "console.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.offered), c.want) << c.offered;
}

TEST_F(ReceivedFiles, TakenNamesDanglingLinksAndTheProcessIdFallback) {
  fs::create_directories(folder_);
  touch(folder_ / "photo.jpg");
  touch(folder_ / "notes");
  fs::create_symlink(root_ / "nowhere", folder_ / "link.txt");
  EXPECT_EQ(unique_file_path(folder_, "photo.jpg"), folder_ / "photo (1).jpg");
  EXPECT_EQ(unique_file_path(folder_, "notes"), folder_ / "notes (1)");
  EXPECT_EQ(unique_file_path(folder_, "link.txt"), folder_ / "link (1).txt");
  EXPECT_EQ(unique_file_path(folder_, "../new.txt"), folder_ / "new.txt");

  touch(folder_ / "f.bin");
  for (int n = 1; n <= 9999; ++n) touch(folder_ / ("f (" + std::to_string(n) + ").bin"));
  ReceivedFileCalls calls = platform_file_calls();
  calls.current_process_id = [] { return 4242u; };
  EXPECT_EQ(unique_file_path(folder_, "f.bin", calls), folder_ / "f-4242");

  FileReceiver receiver(folder_, {}, calls);
  EXPECT_EQ(accept_file_offer(receiver, {"1", "f.bin", 3}), progress("1", 0));
  ASSERT_TRUE(receiver.transfer);
  EXPECT_EQ(receiver.transfer->path, folder_ / "f-4242");
  abort_file_transfer(receiver);
  // With the last resort taken as well there is no name left.
  touch(folder_ / "f-4242");
  EXPECT_EQ(accept_file_offer(receiver, {"2", "f.bin", 3}), error("2", 0));
  EXPECT_FALSE(receiver.transfer);
}

TEST_F(ReceivedFiles, SavesTheBytesAsSentAndShowsTheFileWithoutOpeningIt) {
  FileReceiver receiver(downloads_folder());
  const mw::Bytes data = random_bytes(300'000, 1);
  ASSERT_EQ(accept_file_offer(receiver, {"t1", "../Holiday: day 1.mov", 300'000}), progress("t1", 0));
  std::int64_t sent = 0;
  for (std::size_t at = 0; at < data.size(); at += 65'536) {
    const auto chunk = std::span(data).subspan(at, std::min<std::size_t>(65'536, data.size() - at));
    sent += static_cast<std::int64_t>(chunk.size());
    EXPECT_EQ(write_file_chunk(receiver, chunk), progress("t1", sent));
  }
  EXPECT_EQ(write_file_chunk(receiver, {}), progress("t1", sent)) << "an empty chunk changes nothing";

  const auto done = complete_file_transfer(receiver, "t1");
  ASSERT_TRUE(done);
  const fs::path want = folder_ / "Holiday_ day 1.mov";
  EXPECT_EQ(done->saved, want);
  EXPECT_EQ(done->ack, (FileAck{"t1", FileAckStatus::Saved, 300'000, want.string()}));
  EXPECT_FALSE(receiver.transfer);
  auto saved = mw::read_file(want);
  ASSERT_TRUE(saved);
  EXPECT_EQ(mw::Bytes(saved->begin(), saved->end()), data);

  show_in_folder(*done->saved);
  const auto shell = win::testing::shell_execute_calls();
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(shell[0], (win::testing::ShellExecuteCall{
                          u"open", u"explorer.exe", u"/select,\"" + mw::utf8_to_utf16_lossy(want.string()) + u"\"",
                          u"", win::sw_shownormal}));
}

TEST_F(ReceivedFiles, ANameThatIsTakenGetsTheNextOneAndNothingIsWrittenThroughALink) {
  fs::create_directories(folder_);
  const fs::path outside = root_ / "outside.txt";
  touch(outside);
  fs::create_symlink(outside, folder_ / "photo.jpg");
  fs::create_symlink(root_ / "nowhere", folder_ / "photo (1).jpg");

  FileReceiver receiver(folder_);
  for (const char* id : {"a", "b"}) {
    ASSERT_EQ(accept_file_offer(receiver, {id, "photo.jpg", 0}), progress(id, 0));
    ASSERT_TRUE(write_file_chunk(receiver, mw::as_bytes("new")));
    ASSERT_TRUE(complete_file_transfer(receiver, id));
  }
  EXPECT_THAT(files(), ::testing::ElementsAre("photo (1).jpg", "photo (2).jpg", "photo (3).jpg", "photo.jpg"));
  EXPECT_EQ(mw::read_file(outside), "already here");
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  EXPECT_EQ(mw::read_file(folder_ / "photo (3).jpg"), "new");
}

TEST_F(ReceivedFiles, OfferSizesUpToTheLimitExactly) {
  struct Case {
    std::int64_t size;
    FileAckStatus want;
  } cases[] = {
      {0, FileAckStatus::Progress},
      {std::int64_t{8} << 30, FileAckStatus::Progress},
      {(std::int64_t{8} << 30) + 1, FileAckStatus::Error},
      {-1, FileAckStatus::Error},
      {std::numeric_limits<std::int64_t>::min(), FileAckStatus::Error},
  };
  for (const auto& c : cases) {
    FileReceiver receiver(folder_);
    EXPECT_EQ(accept_file_offer(receiver, {"x", "big.iso", c.size}).status, c.want) << c.size;
    EXPECT_EQ(receiver.transfer.has_value(), c.want == FileAckStatus::Progress);
  }
  EXPECT_TRUE(files().empty()) << "each accepted transfer went with its receiver";
}

TEST_F(ReceivedFiles, ChunksPastTheOfferedSizeOrTheLimitAbortTheTransfer) {
  {
    FileReceiver receiver(folder_);
    accept_file_offer(receiver, {"s", "ten.bin", 10});
    EXPECT_EQ(write_file_chunk(receiver, random_bytes(6, 1)), progress("s", 6));
    EXPECT_EQ(write_file_chunk(receiver, random_bytes(5, 2)), error("s", 6));
    EXPECT_FALSE(receiver.transfer);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(complete_file_transfer(receiver, "s"), std::nullopt);
    EXPECT_EQ(write_file_chunk(receiver, random_bytes(1, 3)), std::nullopt) << "no transfer, no answer";
  }
  {
    // Unknown size: the limit applies, reaching it exactly is fine.
    FileReceiver receiver(folder_, {.max_offer_size = 10});
    accept_file_offer(receiver, {"u", "stream.bin", 0});
    EXPECT_EQ(write_file_chunk(receiver, random_bytes(6, 1)), progress("u", 6));
    EXPECT_EQ(write_file_chunk(receiver, random_bytes(4, 2)), progress("u", 10));
    EXPECT_EQ(write_file_chunk(receiver, random_bytes(1, 3)), error("u", 10));
    EXPECT_TRUE(files().empty());
  }
  {
    FileReceiver receiver(folder_, {.max_offer_size = 10});
    accept_file_offer(receiver, {"v", "exact.bin", 0});
    write_file_chunk(receiver, random_bytes(10, 1));
    const auto done = complete_file_transfer(receiver, "v");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->ack.status, FileAckStatus::Saved);
    EXPECT_EQ(done->ack.received_bytes, 10);
  }
}

TEST_F(ReceivedFiles, OneTransferAtATime) {
  FileReceiver receiver(folder_);
  accept_file_offer(receiver, {"first", "one.txt", 0});
  EXPECT_EQ(accept_file_offer(receiver, {"second", "two.txt", 0}), error("second", 0));
  EXPECT_EQ(write_file_chunk(receiver, mw::as_bytes("abc")), progress("first", 3));
  EXPECT_EQ(complete_file_transfer(receiver, "first")->ack.status, FileAckStatus::Saved);
  EXPECT_EQ(mw::read_file(folder_ / "one.txt"), "abc");
  EXPECT_THAT(files(), ::testing::ElementsAre("one.txt"));
}

TEST_F(ReceivedFiles, EndingsThatLeaveNoFile) {
  FileReceiver receiver(folder_);
  // Short of the offered size: an error, and the partial file goes.
  accept_file_offer(receiver, {"short", "short.bin", 10});
  write_file_chunk(receiver, random_bytes(6, 1));
  const auto done = complete_file_transfer(receiver, "short");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->ack, error("short", 6));
  EXPECT_EQ(done->saved, std::nullopt);
  EXPECT_TRUE(files().empty());

  // Another id: nothing, the partial file goes, and the next offer is taken.
  accept_file_offer(receiver, {"mine", "mine.bin", 0});
  write_file_chunk(receiver, random_bytes(6, 1));
  EXPECT_EQ(complete_file_transfer(receiver, "MINE"), std::nullopt);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(accept_file_offer(receiver, {"next", "next.bin", 0}), progress("next", 0));

  // The session ends.
  write_file_chunk(receiver, random_bytes(6, 1));
  abort_file_transfer(receiver);
  EXPECT_FALSE(receiver.transfer);
  EXPECT_TRUE(files().empty());
  abort_file_transfer(receiver);

  // The program stops with a transfer open.
  {
    FileReceiver stopping(folder_);
    accept_file_offer(stopping, {"late", "late.bin", 0});
    write_file_chunk(stopping, random_bytes(6, 1));
    EXPECT_THAT(files(), ::testing::ElementsAre("late.bin"));
  }
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(win::testing::shell_execute_calls().empty()) << "nothing is shown or launched";
}

TEST_F(ReceivedFiles, WriteFailuresAbortAndInterruptedWritesAreRetried) {
  int interruptions = 1;
  std::size_t accept_at_most = 4;
  bool fail = false;
  ReceivedFileCalls calls = platform_file_calls();
  calls.write_file = [&, real = calls.write_file](win::HANDLE file, std::span<const std::uint8_t> bytes)
      -> std::expected<std::size_t, std::error_code> {
    if (interruptions > 0 && interruptions--) return std::unexpected(std::make_error_code(std::errc::interrupted));
    if (fail) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    return real(file, bytes.first(std::min(bytes.size(), accept_at_most)));
  };
  FileReceiver receiver(folder_, {}, calls);
  accept_file_offer(receiver, {"w", "w.bin", 0});
  EXPECT_EQ(write_file_chunk(receiver, mw::as_bytes("0123456789")), progress("w", 10));
  EXPECT_EQ(mw::read_file(folder_ / "w.bin"), "0123456789");
  fail = true;
  EXPECT_EQ(write_file_chunk(receiver, mw::as_bytes("x")), error("w", 10));
  EXPECT_TRUE(files().empty());

  // A write that takes nothing is a failure too, not a reason to try forever.
  fail = false;
  accept_at_most = 0;
  accept_file_offer(receiver, {"z", "z.bin", 0});
  EXPECT_EQ(write_file_chunk(receiver, mw::as_bytes("x")), error("z", 0));
  EXPECT_TRUE(files().empty());
}

TEST_F(ReceivedFiles, OffersFailWhenNoFolderOrFileCanBeMade) {
  {
    FileReceiver receiver(folder_);
    win::testing::fail_call("create_file", win::error_access_denied, 1);
    EXPECT_EQ(accept_file_offer(receiver, {"c", "c.txt", 0}), error("c", 0));
    EXPECT_FALSE(receiver.transfer);
    EXPECT_EQ(accept_file_offer(receiver, {"d", "d.txt", 0}), progress("d", 0));
  }
  {
    touch(root_ / "not-a-folder");
    FileReceiver receiver(root_ / "not-a-folder" / "Myrtlewave");
    EXPECT_EQ(accept_file_offer(receiver, {"e", "e.txt", 0}), error("e", 0));
  }
  {
    // Longer than a file name may be: refused, not shortened.
    FileReceiver receiver(root_ / "elsewhere");
    EXPECT_EQ(accept_file_offer(receiver, {"f", std::string(300, 'n') + ".txt", 0}), error("f", 0));
  }
}

}  // namespace
}  // namespace mw::os
