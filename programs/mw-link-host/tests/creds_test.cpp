#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "mw/base/base64.hpp"
#include "mw/base/files.hpp"
#include "mw/link/creds.hpp"
#include "mw/link/sha256.hpp"

namespace mw::link {
namespace {

namespace fs = std::filesystem;

PublicPoint some_point() { return public_key_from_secret(*random_scalar()); }

class CredsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mw-creds-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "credentials.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  CredentialStore load(const std::string& host = "aaaaaaaaaaaaaaaa") {
    CredentialStore store = load_credential_store(path_, host, console_);
    store.clock = [this] { return now_; };
    return store;
  }
  void write_file(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  mw::json::Value file_value() { return *mw::json::parse(*mw::read_file(path_)); }

  fs::path dir_, path_;
  RecordingConsole console_;
  std::uint64_t now_ = 1000;
};

TEST_F(CredsTest, FirstEnrolmentOnAMissingFile) {
  CredentialStore store = load();
  EXPECT_EQ(store.next, 0u);
  EXPECT_TRUE(store.creds.empty());
  const PublicPoint point = some_point();
  auto c = enroll_credential(store, point, true);
  ASSERT_TRUE(c);
  EXPECT_EQ(credential_id(*c), "cred-1");
  EXPECT_EQ(c->label, default_label(encode_spki(point)));
  EXPECT_EQ(c->label, "这台浏览器 · " + to_hex(sha256(encode_spki(point))).substr(0, 4));
  EXPECT_EQ(c->public_key, mw::base64_encode(encode_spki(point)));
  EXPECT_EQ(c->added, 1000u);
  EXPECT_TRUE(c->can_control);

  const std::string text = *mw::read_file(path_);
  EXPECT_TRUE(text.starts_with("{\n  \"creds\": [\n    {\n      \"added\": 1000,\n"
                               "      \"can_control\": true,\n      \"host\": \"aaaaaaaaaaaaaaaa\",\n"))
      << text;
  EXPECT_TRUE(text.ends_with("  \"next\": 1,\n  \"revoked\": [],\n  \"version\": 1\n}")) << text;
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  CredentialStore again = load();
  ASSERT_EQ(again.creds.size(), 1u);
  EXPECT_EQ(again.creds[0], *c);
  EXPECT_EQ(again.next, 1u);
}

TEST_F(CredsTest, NextIsAtLeastTheHighestNumber) {
  write_file(R"({"next": 3, "creds": [{"n": 9, "public_key": "x", "host": "aaaaaaaaaaaaaaaa"}]})");
  CredentialStore store = load();
  EXPECT_EQ(store.next, 9u);
  EXPECT_EQ(enroll_credential(store, some_point(), false)->n, 10u);
}

TEST_F(CredsTest, UnparsableFilesAreMovedAside) {
  const std::vector<std::string> files = {
      R"({"creds": [{"n": 1, "host": "h"}]})",                                // no public_key
      R"({"creds": [{"n": 1, "public_key": "k", "can_control": "yes"}]})",   // wrong type
      R"({"creds": [{"n": 1, "n": 2, "public_key": "k"}]})",                  // member twice
      R"({"next": -1})",
      "not json",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    write_file(file);
    RecordingConsole console;
    CredentialStore store = load_credential_store(path_, "aaaaaaaaaaaaaaaa", console);
    EXPECT_TRUE(store.creds.empty());
    EXPECT_EQ(store.next, 0u);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(*mw::read_file(dir_ / "credentials.json.corrupt"), file);
    ASSERT_EQ(console.err_lines().size(), 1u);
    EXPECT_TRUE(console.err_lines()[0].starts_with("[cred] " + path_.string() + " did not parse ("));
    EXPECT_TRUE(console.err_lines()[0].ends_with(
        "); kept as " + (dir_ / "credentials.json.corrupt").string() + " and starting a fresh list"));
    // The next save writes a fresh file.
    ASSERT_TRUE(enroll_credential(store, some_point(), false));
    EXPECT_EQ(load_credential_store(path_, "aaaaaaaaaaaaaaaa", console).creds.size(), 1u);
  }
}

TEST_F(CredsTest, AbsentMembersTakeDefaultsAndForeignCredentialsAreHidden) {
  write_file(R"({"creds": [{"n": 4, "public_key": "k"},
                           {"n": 5, "public_key": "k", "host": "aaaaaaaaaaaaaaaa"}],
                 "unknown": 1})");
  CredentialStore store = load();
  ASSERT_EQ(store.creds.size(), 2u);
  EXPECT_EQ(store.creds[0], (Credential{4, "", "k", "", 0, 0, false}));
  EXPECT_EQ(console_.out_lines(),
            std::vector<std::string>{"[cred] 1 remembered browser(s) belong to another host "
                                     "identity; they will be refused until approved again"});
  EXPECT_FALSE(find_credential(store, "cred-4"));
  EXPECT_FALSE(set_can_control(store, "cred-4", true));
  EXPECT_TRUE(find_credential(store, "cred-5"));
  EXPECT_EQ(count_host_credentials(store), 1u);
  // Revocation by number reaches other identities' credentials too.
  EXPECT_TRUE(revoke_credential(store, 4));
  EXPECT_TRUE(is_revoked(store, "cred-4"));
}

TEST_F(CredsTest, SameKeyIsOneCredentialPerIdentity) {
  const PublicPoint point = some_point();
  CredentialStore store = load();
  auto first = enroll_credential(store, point, false);
  now_ = 2000;
  auto second = enroll_credential(store, point, true);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->n, first->n);
  EXPECT_FALSE(second->can_control);  // the stored flag wins
  EXPECT_EQ(second->added, 1000u);
  EXPECT_EQ(second->last_seen, 2000u);
  EXPECT_EQ(store.creds.size(), 1u);

  CredentialStore renewed = load("bbbbbbbbbbbbbbbb");  // the identity was replaced
  auto third = enroll_credential(renewed, point, true);
  EXPECT_EQ(third->n, 2u);
  EXPECT_EQ(renewed.creds.size(), 2u);
  EXPECT_FALSE(enroll_credential(renewed, PublicPoint{}, true));
}

TEST_F(CredsTest, RevokedListKeepsTheNewest32) {
  CredentialStore store = load();
  store.writable = false;  // one save at the end instead of one per change
  for (std::uint32_t n = 1; n <= 33; ++n) store.creds.push_back({n, "", "k", store.host_id});
  store.next = 33;
  for (std::uint32_t n = 1; n <= 33; ++n) ASSERT_TRUE(revoke_credential(store, n));
  EXPECT_EQ(store.revoked.size(), 32u);
  EXPECT_EQ(store.revoked.front(), "cred-2");
  EXPECT_FALSE(is_revoked(store, "cred-1"));
  store.writable = true;
  ASSERT_TRUE(save_credential_store(store));
  EXPECT_EQ(load().revoked, store.revoked);
  EXPECT_FALSE(revoke_credential(store, 1));
  // Numbers are never reused.
  EXPECT_EQ(enroll_credential(store, some_point(), true)->n, 34u);
}

TEST(CredentialNumber, ParsesOnlyTheExactForm) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"cred-7", 7},          {"cred-0007", 7},         {"cred-+7", 7},
      {"cred-4294967295", 4294967295u},                 {"cred-", std::nullopt},
      {"cred-+", std::nullopt}, {"cred-x", std::nullopt}, {"Cred-7", std::nullopt},
      {"cred-4294967296", std::nullopt}, {"cred--7", std::nullopt}, {"cred-7 ", std::nullopt},
      {"cred-99999999999999999999999", std::nullopt},  {"7", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_credential_number(text), want) << text;
}

TEST_F(CredsTest, SetCanControlSavesOnlyOnChange) {
  CredentialStore store = load();
  enroll_credential(store, some_point(), true);
  fs::remove(path_);
  EXPECT_EQ(set_can_control(store, "cred-1", true), std::optional<bool>(true));
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(set_can_control(store, "cred-1", false), std::optional<bool>(true));
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(credential_can_control(load(), "cred-1"), std::optional<bool>(false));
  EXPECT_FALSE(set_can_control(store, "cred-2", false));
}

TEST_F(CredsTest, UnreadableFileIsNeverOverwritten) {
  fs::create_directories(path_);  // exists but cannot be read as a file
  CredentialStore store = load();
  EXPECT_FALSE(store.writable);
  ASSERT_EQ(console_.err_lines().size(), 1u);
  EXPECT_TRUE(enroll_credential(store, some_point(), true));  // works for this run
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(CredsTest, ListingAndLines) {
  CredentialStore store = load();
  EXPECT_EQ(format_creds_listing(store, {}),
            (std::vector<std::string>{"[cred] identity=aaaaaaaaaaaaaaaa remembered=0 revoked=0",
                                      "[cred] no browsers are remembered yet"}));
  enroll_credential(store, some_point(), true);
  enroll_credential(store, some_point(), false);
  store.creds.push_back({3, "old", "k", "cccccccccccccccc", 0, 0, true});
  store.next = 3;
  revoke_credential(store, 2);
  enroll_credential(store, some_point(), false);
  const auto lines = format_creds_listing(store, {{42, "cred-1"}});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[cred] identity=aaaaaaaaaaaaaaaa remembered=2 revoked=1");
  EXPECT_EQ(lines[1], "[cred] 1 \"" + store.creds[0].label + "\" here allow");
  EXPECT_EQ(lines[2], "[cred] 3 \"old\" other identity allow");
  EXPECT_EQ(lines[3], "[cred] 4 \"" + store.creds[2].label + "\" away deny");

  EXPECT_EQ(format_revoke_line(5, false), "[ctl] credential 5 revoked");
  EXPECT_EQ(format_revoke_line(5, true), "[ctl] credential 5 revoked, and its viewer was disconnected");
  EXPECT_EQ(viewers_with_credential({{9, "cred-1"}, {3, "cred-1"}, {5, "cred-2"}}, "cred-1"),
            (std::vector<ViewerId>{3, 9}));
}

}  // namespace
}  // namespace mw::link
