#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "mw/base/base64.hpp"
#include "mw/base/files.hpp"
#include "mw/link/identity.hpp"
#include "mw/link/sha256.hpp"

namespace mw::link {
namespace {

namespace fs = std::filesystem;

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mw-identity-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_identity_file(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "identity.json", std::ios::binary) << text;
  }
  std::string read_identity_file() { return *mw::read_file(dir_ / "identity.json"); }

  fs::path dir_;
  RecordingConsole console_;
};

std::string secret_b64(const U256& d) { return mw::base64_encode(u256_to_be(d)); }

TEST_F(IdentityTest, FirstStartCreatesAndSecondStartReloads) {
  const fs::path state = dir_ / "nested" / "state";  // missing folders are created
  auto first = load_or_create_identity(state, console_);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::regex_match(first->host_id, std::regex("[0-9a-f]{16}")));
  ASSERT_EQ(console_.out_lines().size(), 1u);
  EXPECT_EQ(console_.out_lines()[0],
            "[cred] a new host identity was created (id=" + first->host_id +
                "); previously remembered browsers will need one more approval");

  const std::string text = *mw::read_file(state / "identity.json");
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\{\n  \"secret\": \"[A-Za-z0-9+/]{43}=\",\n  \"version\": 1\n\\}")))
      << text;
  struct stat st{};
  ASSERT_EQ(::stat((state / "identity.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RecordingConsole again;
  auto second = load_or_create_identity(state, again);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->host_id, first->host_id);
  EXPECT_EQ(second->secret, first->secret);
  EXPECT_TRUE(again.out_lines().empty());
  EXPECT_TRUE(again.err_lines().empty());
}

TEST_F(IdentityTest, HostIdIsTheStartOfTheSpkiDigest) {
  auto id = load_or_create_identity(dir_, console_);
  ASSERT_TRUE(id);
  const Spki spki = host_spki(*id);
  EXPECT_TRUE(std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), spki.begin()));
  EXPECT_EQ(spki[26], 0x04);
  EXPECT_EQ(id->host_id, to_hex(sha256(spki)).substr(0, 16));
}

TEST_F(IdentityTest, UnusableFilesAreReplacedByANewIdentity) {
  const U256 n = p256_order();
  const std::string valid = secret_b64(U256{7, 0, 0, 0});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"31 bytes", mw::base64_encode(Bytes(31, 1))},
      {"33 bytes", mw::base64_encode(Bytes(33, 1))},
      {"zero", secret_b64(U256{0, 0, 0, 0})},
      {"equal to n", secret_b64(n)},
      {"above n", secret_b64(U256{~0ull, ~0ull, ~0ull, ~0ull})},
      {"not base64", "\"" + valid.substr(0, 43) + "!\""},
  };
  std::vector<std::string> files;
  for (const auto& [name, secret] : cases) {
    files.push_back(secret.starts_with('"') ? "{\"secret\": " + secret + "}"
                                            : "{\"secret\": \"" + secret + "\"}");
  }
  files.push_back("{\"secret\": 12345, \"version\": 1}");
  files.push_back("not json at all");
  files.push_back("{\"version\": 1}");
  files.push_back("[\"" + valid + "\"]");

  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    write_identity_file(file);
    RecordingConsole console;
    auto id = load_or_create_identity(dir_, console);
    ASSERT_TRUE(id);
    EXPECT_EQ(console.out_lines().size(), 1u);
    EXPECT_NE(read_identity_file(), file);
    // The replacement is itself loadable, silently, with the same id.
    RecordingConsole quiet;
    EXPECT_EQ(load_or_create_identity(dir_, quiet)->host_id, id->host_id);
    EXPECT_TRUE(quiet.out_lines().empty());
  }
}

TEST_F(IdentityTest, AnyVersionIsAcceptedWithAValidSecret) {
  const U256 d{7, 0, 0, 0};
  write_identity_file("{\"version\": 9, \"other\": true, \"secret\": \"" + secret_b64(d) + "\"}");
  auto id = load_or_create_identity(dir_, console_);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->secret, d);
  EXPECT_EQ(id->host_id, derive_host_id(public_key_from_secret(d)));
  EXPECT_TRUE(console_.out_lines().empty());
}

TEST_F(IdentityTest, UnreadableFileIsAnErrorAndIsLeftAlone) {
  fs::create_directories(dir_ / "identity.json");  // exists, but reading it fails
  auto id = load_or_create_identity(dir_, console_);
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().text().find("identity.json could not be read"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "identity.json"));
  EXPECT_TRUE(console_.out_lines().empty());
}

TEST_F(IdentityTest, UnwritableStateStillGivesAnIdentityForThisRun) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "plain-file") << "x";
  const fs::path state = dir_ / "plain-file" / "state";
  auto id = load_or_create_identity(state, console_);
  ASSERT_TRUE(id);
  ASSERT_EQ(console_.err_lines().size(), 1u);
  EXPECT_TRUE(console_.err_lines()[0].starts_with("[cred] could not write " +
                                                  (state / "identity.json").string() + ": "));
  EXPECT_EQ(console_.out_lines().size(), 1u);
}

TEST(PrettySortedJson, IndentsAndSortsAtEveryLevel) {
  using V = mw::json::Value;
  const V value(V::Object{{"b", V(V::Array{})},
                          {"a", V(V::Object{{"y", V(V::Array{V(1), V("t")})}, {"x", V(V::Object{})}})},
                          {"B", V(true)}});
  EXPECT_EQ(pretty_sorted_json(value),
            "{\n  \"B\": true,\n  \"a\": {\n    \"x\": {},\n    \"y\": [\n      1,\n      \"t\"\n"
            "    ]\n  },\n  \"b\": []\n}");
}

}  // namespace
}  // namespace mw::link
