#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mw/win/process.hpp"
#include "mw/win/registry.hpp"
#include "test_support.hpp"

namespace mw::win {
namespace {

std::vector<std::uint8_t> utf16_bytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes((text.size() + 1) * 2, 0);  // with the terminating zero
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

TEST(Registry, AValueUnderTheUsersKeyIsWrittenReadAndDeleted) {
  const std::u16string parent = u"Software\\MyrtlewaveTests-" + test::u16(std::to_wstring(get_current_process_id()));
  const std::u16string path = parent + u"\\Settings";
  HKEY key{};
  DWORD disposition = 0;
  ASSERT_EQ(reg_create_key_ex(hkey_current_user, path, reg_option_non_volatile, key_all_access, &key, &disposition),
            error_success);
  EXPECT_EQ(disposition, reg_created_new_key);
  HKEY again{};
  ASSERT_EQ(reg_create_key_ex(hkey_current_user, path, reg_option_non_volatile, key_read, &again, &disposition),
            error_success);
  EXPECT_EQ(disposition, reg_opened_existing_key);
  reg_close_key(again);

  const auto text = utf16_bytes(u"Gr\u00FC\u00DFe \u4F60\u597D");
  ASSERT_EQ(reg_set_value_ex(key, u"Secret", reg_sz, text.data(), static_cast<DWORD>(text.size())), error_success);
  DWORD type = 0, size = 0;
  ASSERT_EQ(reg_query_value_ex(key, u"Secret", &type, nullptr, &size), error_success);
  EXPECT_EQ(type, reg_sz);
  EXPECT_EQ(size, text.size());
  std::vector<std::uint8_t> out(size);
  DWORD short_size = 4;
  EXPECT_EQ(reg_query_value_ex(key, u"Secret", nullptr, out.data(), &short_size), error_more_data);
  ASSERT_EQ(reg_query_value_ex(key, u"Secret", nullptr, out.data(), &size), error_success);
  EXPECT_EQ(out, text);

  // RegGetValueW through the sub-key, with its type filter.
  const DWORD number = 0x12345678;
  ASSERT_EQ(reg_set_value_ex(key, u"Number", reg_dword, reinterpret_cast<const std::uint8_t*>(&number), 4),
            error_success);
  DWORD read = 0;
  size = sizeof read;
  ASSERT_EQ(reg_get_value(hkey_current_user, path, u"Number", rrf_rt_reg_dword, &type, &read, &size), error_success);
  EXPECT_EQ(read, number);
  size = sizeof read;
  EXPECT_EQ(reg_get_value(hkey_current_user, path, u"Secret", rrf_rt_reg_dword, nullptr, &read, &size),
            error_unsupported_type);

  ASSERT_EQ(reg_delete_value(key, u"Secret"), error_success);
  EXPECT_EQ(reg_delete_value(key, u"Secret"), error_file_not_found);
  EXPECT_EQ(reg_query_value_ex(key, u"Secret", nullptr, nullptr, &size), error_file_not_found);
  ASSERT_EQ(reg_close_key(key), error_success);

  ASSERT_EQ(reg_delete_tree(hkey_current_user, parent), error_success);
  EXPECT_EQ(reg_open_key_ex(hkey_current_user, path, 0, key_read, &key), error_file_not_found);
  EXPECT_EQ(reg_open_key_ex(hkey_current_user, parent, 0, key_read, &key), error_file_not_found);
}

TEST(Registry, TheMachineKeyIsReadable) {
  char16_t guid[64] = {};
  DWORD size = sizeof guid;
  ASSERT_EQ(reg_get_value(hkey_local_machine, u"SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid", rrf_rt_reg_sz,
                          nullptr, guid, &size),
            error_success);
  EXPECT_EQ(std::u16string_view(guid).size(), 36u);
}

}  // namespace
}  // namespace mw::win
