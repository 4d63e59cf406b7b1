#include "mw/net/token.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "mw/base/files.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/random.hpp"
#include "mw/win/registry.hpp"
#include "mw/win/testing.hpp"

namespace mw::net {
namespace {

namespace fs = std::filesystem;
namespace wt = mw::win::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::u16string_view kCrypto = u"SOFTWARE\\Microsoft\\Cryptography";
constexpr std::u16string_view kProduct = u"Software\\Myrtlewave";

bool is_v4_uuid(const std::string& s) {
  static const std::string hex = "0123456789abcdef";
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : hex.find(s[i]) == std::string::npos) return false;
  }
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

std::string new_store_text(const std::string& id, const std::string& name) {
  return "{\n"
         "  \"pc_id\": \"" + id + "\",\n"
         "  \"pc_name\": \"" + name + "\",\n"
         "  \"tokens\": {},\n"
         "  \"last_phone_host\": null,\n"
         "  \"last_phone_port\": null,\n"
         "  \"phones_by_ip\": {},\n"
         "  \"tokens_by_phone_id\": {},\n"
         "  \"phone_initiated\": [],\n"
         "  \"phone_id_by_name\": {},\n"
         "  \"rendezvous_secret\": null\n"
         "}";
}

// A private APPDATA and stand-in root (registry hives) per test.
class TokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "mw-token-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    const char* old = ::getenv("MW_WIN_ROOT");
    old_root_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("MW_WIN_ROOT", (root_ / "win").c_str(), 1);
    wt::set_environment_override("APPDATA", (root_ / "appdata").string());
    wt::set_environment_override("COMPUTERNAME", std::string("DESK-7"));
    path_ = root_ / "appdata" / "Myrtlewave" / "tokens.json";
  }
  void TearDown() override {
    if (old_root_) ::setenv("MW_WIN_ROOT", old_root_->c_str(), 1);
    else ::unsetenv("MW_WIN_ROOT");
    fs::remove_all(root_);
  }

  void set_guid(const std::string& guid) {
    ASSERT_EQ(wt::set_registry_string(win::hkey_local_machine, kCrypto, u"MachineGuid", guid), 0);
  }
  std::string machine_guid() {
    // Created with the hive on first use, as Windows setup does.
    return wt::registry_string(win::hkey_local_machine, kCrypto, u"MachineGuid").value_or("");
  }
  void write(const std::string& text) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string file() { return mw::read_file(path_).value_or("<missing>"); }

  fs::path root_;
  fs::path path_;
  std::optional<std::string> old_root_;
  wt::ScopedReset script_;
};

TEST_F(TokenStoreTest, MissingFileIsCreatedOwnerOnlyWithIdentity) {
  ASSERT_EQ(token_store_path(), path_);
  const std::string guid = machine_guid();
  ASSERT_EQ(guid.size(), 36u);

  const TokenStore store = load_token_store(token_store_path());
  EXPECT_EQ(store.origin, TokenStoreOrigin::Created);
  EXPECT_EQ(store.data.pc_id, guid);
  EXPECT_EQ(store.data.pc_name, "DESK-7");
  EXPECT_EQ(file(), new_store_text(guid, "DESK-7"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Loading again changes nothing, so the file is not rewritten.
  const auto before = fs::last_write_time(path_);
  const TokenStore again = load_token_store(path_);
  EXPECT_EQ(again.origin, TokenStoreOrigin::Loaded);
  EXPECT_EQ(again.data, store.data);
  EXPECT_EQ(fs::last_write_time(path_), before);
}

TEST_F(TokenStoreTest, FileRoundTripAndUnknownKeys) {
  TokenStoreData d;
  d.pc_id = "id";
  d.pc_name = "Desk \"7\"";
  d.tokens = {{"b", "t1"}, {"A", "t2"}};
  d.last_phone_host = "192.168.1.20";
  d.last_phone_port = 8765;
  d.phones_by_ip = {{"192.168.1.20", "A"}};
  d.tokens_by_phone_id = {{"P1", "t3"}};
  d.phone_initiated = {"P1", "P2"};
  d.phone_id_by_name = {{"Myrtlewave \u2014 A", "P1"}};
  d.rendezvous_secret = "s";
  EXPECT_EQ(decode_token_store(encode_token_store(d)), d);

  auto extra = decode_token_store(R"({"pc_id":"x","future":{"a":[1]},"last_phone_port":65535})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->pc_id, "x");
  EXPECT_EQ(extra->last_phone_port, 65535);
  EXPECT_THAT(encode_token_store(*extra), Not(HasSubstr("future")));
}

TEST_F(TokenStoreTest, UndecodableFileIsLeftUntilAnUpdate) {
  const char* bad[] = {"", " \n\t ", R"({"pc_id":"a"} x)", R"({"pc_id":"a","pc_id":"b"})",
                       R"({"pc_id":5})", R"({"tokens":null})", R"({"last_phone_port":70000})",
                       R"({"pc_id":"a")"};
  for (const char* text : bad) {
    write(text);
    ::testing::internal::CaptureStderr();
    TokenStore store = load_token_store(path_);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.origin, TokenStoreOrigin::Untouchable) << text;
    EXPECT_THAT(err, HasSubstr("[pairing] " + path_.string() + " could not be decoded (")) << text;
    EXPECT_THAT(err, HasSubstr("); leaving it untouched\n")) << text;
    EXPECT_EQ(file(), text);
    EXPECT_FALSE(store.data.pc_id.empty());  // identity still filled in, in memory
  }
  // The next update writes the whole store over it.
  ::testing::internal::CaptureStderr();
  TokenStore store = load_token_store(path_);
  ::testing::internal::GetCapturedStderr();
  store.set_token_for_name("Phone", "tok");
  EXPECT_THAT(file(), HasSubstr("\"Phone\": \"tok\""));
}

TEST_F(TokenStoreTest, UnreadableFileIsLeftAlone) {
  fs::create_directories(path_);  // a folder where the file should be
  ::testing::internal::CaptureStderr();
  const TokenStore store = load_token_store(path_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("[pairing] " + path_.string() + " could not be read (", 0), 0u);
  EXPECT_EQ(store.origin, TokenStoreOrigin::Untouchable);
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(TokenStoreTest, PcIdFollowsTheMachineGuid) {
  const std::string stored = "0f5e3bde-52c5-4b8d-9f1e-8c2f3b7a6d10";
  const std::string upper = "AB12CD34-0000-4111-8222-0123456789EF";
  struct Case {
    const char* what;
    std::optional<std::string> guid;  // nullopt: no value
    bool paired;
    std::string stored_id;
    std::string expected;  // "<new>": a fresh random UUID
  };
  const Case cases[] = {
      {"guid replaces an unpaired id", upper, false, stored, upper},
      {"paired id is kept", upper, true, stored, stored},
      {"no guid keeps the id", std::nullopt, false, stored, stored},
      {"no guid, no id", std::nullopt, false, "", "<new>"},
      {"malformed guid", std::string("ab12cd34-0000-4111-8222-0123456789eg"), false, "", "<new>"},
      {"short guid", std::string("ab12cd34-0000-4111-8222-0123456789e"), false, stored, stored},
      {"guid with blanks", " " + upper + "\n", false, "", upper},
      {"paired, empty id", upper, true, "", "<new>"},
  };
  for (const auto& c : cases) {
    fs::remove_all(path_.parent_path());
    if (c.guid) set_guid(*c.guid);
    else {
      machine_guid();
      win::HKEY key{};
      ASSERT_EQ(win::reg_open_key_ex(win::hkey_local_machine, kCrypto, 0, win::key_all_access, &key), 0);
      win::reg_delete_value(key, u"MachineGuid");
      win::reg_close_key(key);
    }
    write(std::string(R"({"pc_id":")") + c.stored_id + R"(","pc_name":"N","tokens":)" +
          (c.paired ? R"({"Phone":"t"})" : "{}") + "}");
    const TokenStore store = load_token_store(path_);
    if (c.expected == "<new>") {
      EXPECT_TRUE(is_v4_uuid(store.data.pc_id)) << c.what << ": " << store.data.pc_id;
      EXPECT_NE(store.data.pc_id, stored) << c.what;
    } else {
      EXPECT_EQ(store.data.pc_id, c.expected) << c.what;
    }
    // A changed identity is written back.
    EXPECT_EQ(decode_token_store(file())->pc_id, store.data.pc_id) << c.what;
  }
}

TEST_F(TokenStoreTest, PcNameFromTheEnvironment) {
  struct Case {
    std::optional<std::string> computer, host;
    std::string expected;
  };
  const Case cases[] = {
      {"DESK", "other", "DESK"},
      {"", "other", ""},  // set but empty is used as it is
      {std::nullopt, "laptop", "laptop"},
      {std::string("bad\xff"), "laptop", "laptop"},
      {std::nullopt, std::nullopt, "Windows PC"},
  };
  for (const auto& c : cases) {
    wt::set_environment_override("COMPUTERNAME", c.computer);
    wt::set_environment_override("HOSTNAME", c.host);
    EXPECT_EQ(load_token_store(std::nullopt).data.pc_name, c.expected);
  }
}

TEST_F(TokenStoreTest, WithoutAppdataNothingIsWritten) {
  wt::set_environment_override("APPDATA", std::nullopt);
  EXPECT_EQ(token_store_path(), std::nullopt);
  TokenStore store = load_token_store(token_store_path());
  EXPECT_EQ(store.origin, TokenStoreOrigin::InMemory);
  store.set_token_for_name("Phone", "t");
  EXPECT_EQ(store.token_for_name("Phone"), "t");
  EXPECT_FALSE(fs::exists(path_.parent_path()));
}

TEST_F(TokenStoreTest, SaveFailureIsReportedAndKeptInMemory) {
  TokenStore store = load_token_store(std::nullopt);
  fs::create_directories(root_ / "appdata");
  std::ofstream(root_ / "appdata" / "Myrtlewave") << "a file, not a folder";
  store.path = path_;
  ::testing::internal::CaptureStderr();
  store.set_token_for_name("Phone", "secret-token");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("token store: could not save " + path_.string() + " \u2014 "));
  EXPECT_THAT(err, HasSubstr("\ntoken store:     the phone will ask to approve this PC again next launch\n"));
  EXPECT_THAT(err, Not(HasSubstr("secret-token")));
  EXPECT_EQ(store.token_for_name("Phone"), "secret-token");
}

// An update that must not save is caught by removing the file first.
class TokenStoreSaves : public TokenStoreTest {
 protected:
  void SetUp() override {
    TokenStoreTest::SetUp();
    store_ = load_token_store(path_);
  }
  bool saved_by(const std::function<void()>& update) {
    fs::remove(path_);
    update();
    return fs::exists(path_);
  }
  TokenStore store_;
};

TEST_F(TokenStoreSaves, TokensByNameAndById) {
  EXPECT_TRUE(saved_by([&] { store_.set_token_for_name("Phone", "t1"); }));
  EXPECT_TRUE(saved_by([&] { store_.set_token_for_name("Phone", "t1"); }));  // always saves
  EXPECT_TRUE(store_.is_paired("unknown-id", "Phone"));
  EXPECT_FALSE(store_.is_paired("unknown-id", "phone"));  // names compare byte for byte

  // By id first; else by name, which is then filed under the id as well.
  EXPECT_TRUE(saved_by([&] { EXPECT_EQ(store_.token_for_phone("P1", "Phone"), "t1"); }));
  EXPECT_EQ(store_.data.tokens_by_phone_id.at("P1"), "t1");
  EXPECT_TRUE(saved_by([&] { store_.set_token_for_phone_id("P1", "t2"); }));
  EXPECT_FALSE(saved_by([&] { EXPECT_EQ(store_.token_for_phone("P1", "Phone"), "t2"); }));
  EXPECT_FALSE(saved_by([&] { EXPECT_EQ(store_.token_for_phone("P9", "Nobody"), std::nullopt); }));
  EXPECT_TRUE(store_.is_paired("P1", "Nobody"));
  store_.save();
  EXPECT_EQ(load_token_store(path_).data.tokens_by_phone_id.at("P1"), "t2");
}

TEST_F(TokenStoreSaves, RenameMovesOnlyTheToken) {
  store_.set_token_for_name("Phone", "t1");
  store_.set_token_for_name("New", "old-token");
  store_.set_phone_for_address("10.0.0.2", "Phone");
  EXPECT_FALSE(saved_by([&] { EXPECT_FALSE(store_.rename_phone("Phone", "Phone")); }));
  EXPECT_FALSE(saved_by([&] { EXPECT_FALSE(store_.rename_phone("Ghost", "New")); }));
  EXPECT_TRUE(saved_by([&] { EXPECT_TRUE(store_.rename_phone("Phone", "New")); }));
  EXPECT_EQ(store_.data.tokens, (std::map<std::string, std::string>{{"New", "t1"}}));
  EXPECT_EQ(store_.phone_for_address("10.0.0.2"), "Phone");
}

TEST_F(TokenStoreSaves, PhoneInitiatedBookkeeping) {
  EXPECT_TRUE(saved_by([&] { store_.set_phone_id_for_name("Phone", "P1"); }));
  EXPECT_FALSE(saved_by([&] { store_.set_phone_id_for_name("Phone", "P1"); }));
  EXPECT_TRUE(saved_by([&] { store_.set_phone_id_for_name("Phone", "P2"); }));
  store_.set_phone_id_for_name("Phone", "P1");
  EXPECT_TRUE(saved_by([&] { store_.mark_phone_initiated("P1"); }));
  EXPECT_FALSE(saved_by([&] { store_.mark_phone_initiated("P1"); }));
  EXPECT_THAT(store_.data.phone_initiated, ElementsAre("P1"));
  store_.set_phone_id_for_name("", "P1");

  const std::pair<const char*, bool> cases[] = {
      {"Phone", true},       {"Phone (2)", true},  {"Phone (12)", true}, {"Phone (x)", false},
      {"Phone ()", false},   {"Phone(2)", false},  {"phone", false},     {"Other", false},
      {" (3)", true},  // the base may be empty
      {"Phone (2) (3)", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(store_.is_phone_initiated(name), expected) << name;
  EXPECT_EQ(store_.phone_id_for_name("Phone"), "P1");
}

TEST_F(TokenStoreSaves, ForgetPhone) {
  store_.set_token_for_name("Phone", "t1");
  store_.set_phone_id_for_name("Phone", "P1");
  store_.set_token_for_phone_id("P1", "t1");
  store_.set_token_for_phone_id("P2", "t9");
  store_.mark_phone_initiated("P1");
  store_.mark_phone_initiated("P2");
  store_.set_phone_for_address("10.0.0.2", "Phone");
  store_.set_phone_for_address("10.0.0.3", "PHONE");
  store_.set_phone_for_address("10.0.0.4", "Phoné");
  store_.set_phone_for_address("10.0.0.5", "Other");

  EXPECT_TRUE(saved_by([&] { store_.forget_phone_tokens("Phone"); }));
  EXPECT_TRUE(store_.data.tokens.empty());
  EXPECT_TRUE(store_.data.phone_id_by_name.empty());
  EXPECT_EQ(store_.data.tokens_by_phone_id, (std::map<std::string, std::string>{{"P2", "t9"}}));
  EXPECT_THAT(store_.data.phone_initiated, ElementsAre("P2"));

  EXPECT_TRUE(saved_by([&] { store_.forget_phone_addresses("pHONE"); }));
  EXPECT_EQ(store_.data.phones_by_ip,
            (std::map<std::string, std::string>{{"10.0.0.4", "Phoné"}, {"10.0.0.5", "Other"}}));
  EXPECT_TRUE(saved_by([&] { store_.forget_phone_addresses("nobody"); }));  // saves anyway
  EXPECT_TRUE(saved_by([&] { store_.set_last_phone("10.0.0.5", 9000); }));
  EXPECT_EQ(load_token_store(path_).data.last_phone_port, 9000);
}

TEST_F(TokenStoreSaves, PhoneNamesSortedByLowerCase) {
  for (const char* name : {"b", "A", "c", "Élan", "zeta"}) store_.set_token_for_name(name, "t");
  EXPECT_THAT(store_.token_phone_names(), ElementsAre("A", "b", "c", "zeta", "Élan"));
}

// ---- rendezvous secret -------------------------------------------------------------------------

class RendezvousSecret : public TokenStoreSaves {
 protected:
  std::optional<std::string> in_registry() {
    return wt::registry_string(win::hkey_current_user, kProduct, u"RendezvousSecret");
  }
};

TEST_F(RendezvousSecret, NewSecretIsKeptInBothPlaces) {
  const std::string secret = load_rendezvous_secret(store_);
  EXPECT_TRUE(is_v4_uuid(secret));
  EXPECT_EQ(in_registry(), secret);
  EXPECT_EQ(load_token_store(path_).data.rendezvous_secret, secret);
  EXPECT_FALSE(saved_by([&] { EXPECT_EQ(load_rendezvous_secret(store_), secret); }));
}

TEST_F(RendezvousSecret, RegistryWinsOverTheFile) {
  store_.data.rendezvous_secret = "from-file";
  store_.save();
  ASSERT_EQ(wt::set_registry_string(win::hkey_current_user, kProduct, u"RendezvousSecret", " from-registry\n"), 0);
  EXPECT_EQ(load_rendezvous_secret(store_), "from-registry");
  EXPECT_EQ(load_token_store(path_).data.rendezvous_secret, "from-registry");
  EXPECT_EQ(in_registry(), " from-registry\n");  // left as it is
}

TEST_F(RendezvousSecret, FileValueIsCopiedToTheRegistry) {
  store_.data.rendezvous_secret = "from-file";
  store_.save();
  ASSERT_EQ(wt::set_registry_string(win::hkey_current_user, kProduct, u"RendezvousSecret", "  "), 0);
  EXPECT_FALSE(saved_by([&] { EXPECT_EQ(load_rendezvous_secret(store_), "from-file"); }));
  EXPECT_EQ(in_registry(), "from-file");
}

TEST_F(RendezvousSecret, RegistryWriteFailureIsReportedWithoutTheSecret) {
  wt::fail_call("reg_set_value_ex", win::error_access_denied);
  ::testing::internal::CaptureStderr();
  const std::string secret = load_rendezvous_secret(store_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "token store: could not persist the rendezvous secret to HKCU\\Software\\Myrtlewave "
            "\u2014 WIN32_ERROR(5)\n"
            "token store:     reinstalling may make remote access answer 409 until the service "
            "entry expires\n");
  EXPECT_EQ(store_.data.rendezvous_secret, secret);
  EXPECT_EQ(load_token_store(path_).data.rendezvous_secret, secret);
}

// ---- identifiers and name lists ----------------------------------------------------------------

TEST(Uuid, RandomVersion4) {
  const std::string a = new_uuid_v4();
  EXPECT_TRUE(is_v4_uuid(a)) << a;
  EXPECT_NE(a, new_uuid_v4());
}

TEST(UuidDeathTest, RandomFailureIsFatal) {
  EXPECT_DEATH(
      {
        win::testing::fail_bcrypt_gen_random(true);
        (void)new_uuid_v4();
      },
      "random generator failed");
}

TEST(NameLists, AddNormalizeRemove) {
  std::vector<std::string> list = {"mail"};
  EXPECT_EQ(add_name(list, "  Mail "), AddNameResult::AlreadyPresent);
  EXPECT_EQ(add_name(list, " \t "), AddNameResult::Empty);
  EXPECT_EQ(add_name(list, " Chat\u00A0"), AddNameResult::Added);
  EXPECT_THAT(list, ElementsAre("mail", "Chat"));

  EXPECT_FALSE(remove_name(list, " mail"));  // not trimmed
  EXPECT_TRUE(remove_name(list, "MAIL"));
  EXPECT_THAT(list, ElementsAre("Chat"));

  EXPECT_THAT(normalize_names({" b ", "", "A", "  ", "B", "a", "\u00C9", "\u00E9"}),
              ElementsAre("b", "A", "\u00C9", "\u00E9"));  // only A to Z fold
}

}  // namespace
}  // namespace mw::net
