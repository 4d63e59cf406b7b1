#include "mw/win/registry.hpp"

#include <sys/stat.h>

#include <fstream>
#include <initializer_list>
#include <vector>

#include "mw/win/desktop.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

using test::StandInTest;
using RegistryTest = StandInTest;

std::vector<std::uint8_t> wide_sz(std::u16string_view s) {
  std::vector<std::uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// What each call answered against the Win32 code it should answer, in a table.
struct Answer {
  const char* what;
  LSTATUS got;
  DWORD want;
};
void expect_codes(std::initializer_list<Answer> answers) {
  for (const auto& a : answers) EXPECT_EQ(a.got, static_cast<LSTATUS>(a.want)) << a.what;
}

TEST_F(RegistryTest, CreateSetAndQueryByTheSizeFirstProtocol) {
  HKEY key{};
  DWORD disposition = 0;
  ASSERT_EQ(reg_create_key_ex(hkey_current_user, u"Software\\Myrtlewave", reg_option_non_volatile,
                              key_read | key_write, &key, &disposition), 0);
  EXPECT_EQ(disposition, reg_created_new_key);
  const auto secret = wide_sz(u"0f1e2d3c-4b5a-4968-8776-655443322110");
  ASSERT_EQ(reg_set_value_ex(key, u"RendezvousSecret", reg_sz, secret.data(),
                             static_cast<DWORD>(secret.size())), 0);
  ASSERT_EQ(reg_close_key(key), 0);
  EXPECT_EQ(reg_close_key(key), static_cast<LSTATUS>(error_invalid_handle));

  // Names ignore ASCII case; the stored bytes come back exactly.
  ASSERT_EQ(reg_create_key_ex(hkey_current_user, u"SOFTWARE\\myrtlewave", 0, key_read, &key,
                              &disposition), 0);
  EXPECT_EQ(disposition, reg_opened_existing_key);
  DWORD type = 0, size = 0;
  ASSERT_EQ(reg_query_value_ex(key, u"rendezvoussecret", &type, nullptr, &size), 0);
  EXPECT_EQ(type, reg_sz);
  EXPECT_EQ(size, secret.size());
  std::vector<std::uint8_t> small(10);
  DWORD small_size = 10;
  EXPECT_EQ(reg_query_value_ex(key, u"RendezvousSecret", nullptr, small.data(), &small_size),
            static_cast<LSTATUS>(error_more_data));
  EXPECT_EQ(small_size, secret.size());
  std::vector<std::uint8_t> buf(size + 2);
  DWORD buf_size = static_cast<DWORD>(buf.size());
  ASSERT_EQ(reg_query_value_ex(key, u"RendezvousSecret", nullptr, buf.data(), &buf_size), 0);
  buf.resize(buf_size);
  EXPECT_EQ(buf, secret);
  reg_close_key(key);

  EXPECT_EQ(testing::registry_string(hkey_current_user, u"Software\\Myrtlewave", u"RendezvousSecret"),
            "0f1e2d3c-4b5a-4968-8776-655443322110");
  // The hive holds a secret: owner-only.
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "registry" / "HKCU.hive").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, ErrorsAreTheWin32Codes) {
  HKEY ro{};
  ASSERT_EQ(testing::set_registry_string(hkey_current_user, u"Software\\Myrtlewave", u"A", "x"), 0);
  ASSERT_EQ(reg_open_key_ex(hkey_current_user, u"Software\\Myrtlewave", 0, key_read, &ro), 0);
  const std::uint8_t byte = 1;
  HKEY missing{};
  DWORD size = 0;
  expect_codes({
      {"open a missing key", reg_open_key_ex(hkey_current_user, u"Software\\Nobody", 0, key_read, &missing), error_file_not_found},
      {"query a missing value", reg_query_value_ex(ro, u"B", nullptr, nullptr, &size), error_file_not_found},
      {"write through a read-only handle", reg_set_value_ex(ro, u"A", reg_binary, &byte, 1), error_access_denied},
      {"delete through a read-only handle", reg_delete_value(ro, u"A"), error_access_denied},
      {"delete a missing value", reg_delete_value(hkey_current_user, u"Nope"), error_file_not_found},
      {"delete a missing tree", reg_delete_tree(hkey_local_machine, u"Software\\Classes\\CLSID\\{X}"), error_file_not_found},
      {"use a handle never opened", reg_query_value_ex(HKEY{0x1234}, u"A", nullptr, nullptr, &size), error_invalid_handle},
  });
  reg_close_key(ro);
}

TEST_F(RegistryTest, DeleteTreeRemovesOnlyTheSubtree) {
  const std::u16string clsid = u"Software\\Classes\\CLSID\\{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A}";
  ASSERT_EQ(testing::set_registry_string(hkey_local_machine, clsid, u"", "Camera"), 0);
  ASSERT_EQ(testing::set_registry_string(hkey_local_machine, clsid + u"\\InprocServer32", u"ThreadingModel", "Both"), 0);
  ASSERT_EQ(testing::set_registry_string(hkey_local_machine, u"Software\\Classes\\CLSID\\{Other}", u"", "o"), 0);
  HKEY open{};
  ASSERT_EQ(reg_open_key_ex(hkey_local_machine, clsid + u"\\InprocServer32", 0, key_read, &open), 0);

  ASSERT_EQ(reg_delete_tree(hkey_local_machine, clsid), 0);
  EXPECT_FALSE(testing::registry_key_exists(hkey_local_machine, clsid));
  EXPECT_FALSE(testing::registry_key_exists(hkey_local_machine, clsid + u"\\InprocServer32"));
  EXPECT_TRUE(testing::registry_key_exists(hkey_local_machine, u"Software\\Classes\\CLSID\\{Other}"));
  DWORD size = 0;
  EXPECT_EQ(reg_query_value_ex(open, u"ThreadingModel", nullptr, nullptr, &size),
            static_cast<LSTATUS>(error_key_deleted));
  reg_close_key(open);
}

// Below high integrity HKLM reads but does not change; HKCU is untouched by the rule.
TEST_F(RegistryTest, MachineHiveIsReadOnlyWithoutElevation) {
  const std::u16string clsid = u"Software\\Classes\\CLSID\\{9D4B0D4D-1D2A-4B3E-9C0A-7F6E5D4C3B2A}";
  ASSERT_EQ(testing::set_registry_string(hkey_local_machine, clsid, u"", "Camera"), 0);
  testing::set_own_integrity(security_mandatory_medium_rid);
  const std::uint8_t byte = 1;
  HKEY key{};
  DWORD disposition = 0;
  expect_codes({
      {"create a new key", reg_create_key_ex(hkey_local_machine, u"Software\\New", 0, key_read, &key, nullptr), error_access_denied},
      {"create an existing key for writing", reg_create_key_ex(hkey_local_machine, clsid, 0, key_write, &key, nullptr), error_access_denied},
      {"open for writing", reg_open_key_ex(hkey_local_machine, clsid, 0, key_all_access, &key), error_access_denied},
      {"open a missing key for writing", reg_open_key_ex(hkey_local_machine, u"Software\\Nobody", 0, key_write, &key), error_file_not_found},
      {"set a value on the root", reg_set_value_ex(hkey_local_machine, u"A", reg_binary, &byte, 1), error_access_denied},
      {"delete a value on the root", reg_delete_value(hkey_local_machine, u"A"), error_access_denied},
      {"delete a tree", reg_delete_tree(hkey_local_machine, clsid), error_access_denied},
      {"delete a missing tree", reg_delete_tree(hkey_local_machine, u"Software\\Nobody"), error_file_not_found},
      {"write HKCU", reg_create_key_ex(hkey_current_user, u"Software\\Mine", 0, key_write, &key, nullptr), error_success},
  });
  reg_close_key(key);

  ASSERT_EQ(reg_create_key_ex(hkey_local_machine, clsid, 0, key_read, &key, &disposition), 0);
  EXPECT_EQ(disposition, reg_opened_existing_key);
  reg_close_key(key);
  EXPECT_EQ(testing::registry_string(hkey_local_machine, clsid, u""), "Camera");

  testing::set_own_integrity(security_mandatory_high_rid);
  EXPECT_EQ(reg_delete_tree(hkey_local_machine, clsid), 0);
}

TEST_F(RegistryTest, GetValueFiltersTypesAndTerminatesStrings) {
  HKEY key{};
  ASSERT_EQ(reg_create_key_ex(hkey_current_user, u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              0, key_write, &key, nullptr), 0);
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  ASSERT_EQ(reg_set_value_ex(key, u"AppsUseLightTheme", reg_dword, zero, 4), 0);
  const std::uint8_t bare[4] = {'h', 0, 'i', 0};  // a reg_sz stored without its terminator
  ASSERT_EQ(reg_set_value_ex(key, u"Name", reg_sz, bare, 4), 0);
  reg_close_key(key);

  const std::u16string path = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  std::uint32_t value = 1;
  DWORD size = sizeof value;
  ASSERT_EQ(reg_get_value(hkey_current_user, path, u"AppsUseLightTheme", rrf_rt_reg_dword, nullptr, &value, &size), 0);
  EXPECT_EQ(value, 0u);
  size = sizeof value;
  EXPECT_EQ(reg_get_value(hkey_current_user, path, u"Name", rrf_rt_reg_dword, nullptr, &value, &size),
            static_cast<LSTATUS>(error_unsupported_type));
  std::uint8_t text[8] = {};
  size = sizeof text;
  ASSERT_EQ(reg_get_value(hkey_current_user, path, u"Name", rrf_rt_reg_sz, nullptr, text, &size), 0);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(testing::registry_string(hkey_current_user, path, u"Name"), "hi");
}

TEST_F(RegistryTest, MachineGuidIsMadeOnceAndNotRemadeAfterDeletion) {
  const std::u16string crypto = u"SOFTWARE\\Microsoft\\Cryptography";
  auto guid = testing::registry_string(hkey_local_machine, crypto, u"MachineGuid");
  ASSERT_TRUE(guid);
  ASSERT_EQ(guid->size(), 36u);
  for (std::size_t i = 0; i < guid->size(); ++i) {
    const char c = (*guid)[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(c, '-');
    else EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *guid;
  }
  EXPECT_EQ(testing::registry_string(hkey_local_machine, crypto, u"MachineGuid"), guid);

  HKEY key{};
  ASSERT_EQ(reg_open_key_ex(hkey_local_machine, crypto, 0, key_all_access, &key), 0);
  ASSERT_EQ(reg_delete_value(key, u"MachineGuid"), 0);
  reg_close_key(key);
  EXPECT_FALSE(testing::registry_string(hkey_local_machine, crypto, u"MachineGuid"));
}

TEST_F(RegistryTest, ScriptedFailureHitsOnlyTheNamedCallAndLeavesNoValue) {
  testing::fail_call("reg_set_value_ex", error_access_denied, 1);
  HKEY key{};
  ASSERT_EQ(reg_create_key_ex(hkey_current_user, u"Software\\Myrtlewave", 0, key_write, &key, nullptr), 0);
  const auto data = wide_sz(u"s");
  EXPECT_EQ(reg_set_value_ex(key, u"RendezvousSecret", reg_sz, data.data(), 4),
            static_cast<LSTATUS>(error_access_denied));
  EXPECT_FALSE(testing::registry_string(hkey_current_user, u"Software\\Myrtlewave", u"RendezvousSecret"));
  EXPECT_EQ(reg_set_value_ex(key, u"RendezvousSecret", reg_sz, data.data(), 4), 0);
  reg_close_key(key);
  EXPECT_EQ(testing::call_count("reg_set_value_ex"), 2u);
  EXPECT_EQ(testing::call_count("reg_create_key_ex"), 1u);
  EXPECT_EQ(testing::call_count("reg_delete_tree"), 0u);
}

TEST_F(RegistryTest, DamagedHiveIsReportedNotReplaced) {
  ASSERT_EQ(testing::set_registry_string(hkey_current_user, u"Software\\Myrtlewave", u"A", "x"), 0);
  const auto file = root_ / "registry" / "HKCU.hive";
  { std::ofstream(file, std::ios::app) << "garbage line\n"; }
  HKEY key{};
  EXPECT_EQ(reg_open_key_ex(hkey_current_user, u"Software\\Myrtlewave", 0, key_read, &key),
            static_cast<LSTATUS>(error_baddb));
  EXPECT_EQ(testing::set_registry_string(hkey_current_user, u"Software", u"B", "y"),
            static_cast<LSTATUS>(error_baddb));
  std::ifstream in(file);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(all.find("garbage line"), std::string::npos);
}

TEST_F(RegistryTest, NamesWithSpecialCharactersSurviveTheFile) {
  const std::u16string odd = u"Software\\100% \u4F60\u597D";
  ASSERT_EQ(testing::set_registry_string(hkey_current_user, odd, u"line\nbreak", "v"), 0);
  EXPECT_EQ(testing::registry_string(hkey_current_user, odd, u"line\nbreak"), "v");
  ASSERT_EQ(testing::set_registry_string(hkey_current_user, odd, u"", "default"), 0);
  EXPECT_EQ(testing::registry_string(hkey_current_user, odd, u""), "default");
}

}  // namespace
}  // namespace mw::win
