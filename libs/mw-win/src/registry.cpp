#include "mw/win/registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "desktop_internal.hpp"
#include "machine.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/random.hpp"
#include "private_files.hpp"
#include "registry_calls.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace {

// ---- the in-memory hive -------------------------------------------------------------------

struct Value {
  std::string name;  // UTF-8, spelling as created; empty for the default value
  DWORD type = reg_none;
  std::vector<std::uint8_t> data;
};

struct Key {
  std::string path;  // UTF-8 components joined by '\', spelling as created; "" is the root
  std::vector<Value> values;
};

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Hive {
  std::map<std::string, Key> keys;  // by folded path

  Key* find(std::string_view path) {
    auto it = keys.find(fold(path));
    return it == keys.end() ? nullptr : &it->second;
  }
  Key& ensure(const std::string& path) {
    auto [it, inserted] = keys.try_emplace(fold(path));
    if (inserted) it->second.path = path;
    return it->second;
  }
};

Value* find_value(Key& key, std::string_view name) {
  const std::string f = fold(name);
  for (auto& v : key.values)
    if (fold(v.name) == f) return &v;
  return nullptr;
}

std::vector<std::string> components(std::u16string_view sub_key) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= sub_key.size()) {
    std::size_t end = sub_key.find(u'\\', start);
    if (end == std::u16string_view::npos) end = sub_key.size();
    if (end > start) out.push_back(detail::utf16_to_utf8_lossy(sub_key.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

std::string join(std::string base, const std::vector<std::string>& comps) {
  for (const auto& c : comps) {
    if (!base.empty()) base += '\\';
    base += c;
  }
  return base;
}

// ---- the hive file --------------------------------------------------------------------------

constexpr std::string_view kHeader = "mw-win registry 1";
constexpr char kHex[] = "0123456789abcdef";

std::string escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '%' || c < 0x20 || c == 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string serialise(const Hive& hive) {
  std::string out(kHeader);
  out += '\n';
  for (const auto& [folded, key] : hive.keys) {
    out += "key " + escape(key.path) + '\n';
    for (const auto& v : key.values) {
      out += "value " + std::to_string(v.type) + ' ';
      if (v.data.empty()) out += '-';
      for (std::uint8_t b : v.data) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
      }
      out += ' ' + escape(v.name) + '\n';
    }
  }
  return out;
}

std::optional<Hive> parse(std::string_view text) {
  Hive hive;
  Key* current = nullptr;
  bool header = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;  // every line ends with a line feed
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (!header) {
      if (line != kHeader) return std::nullopt;
      header = true;
    } else if (line.starts_with("key ")) {
      auto path = unescape(line.substr(4));
      if (!path) return std::nullopt;
      // Parents always exist in a hive we wrote; make sure of it for one edited by hand.
      for (std::size_t pos = 0; (pos = path->find('\\', pos)) != std::string::npos; ++pos)
        hive.ensure(path->substr(0, pos));
      current = &hive.ensure(*path);
    } else if (line.starts_with("value ") && current) {
      std::string_view rest = line.substr(6);
      const std::size_t s1 = rest.find(' ');
      if (s1 == std::string_view::npos) return std::nullopt;
      const std::size_t s2 = rest.find(' ', s1 + 1);
      if (s2 == std::string_view::npos) return std::nullopt;
      Value v;
      const std::string_view type = rest.substr(0, s1), hex = rest.substr(s1 + 1, s2 - s1 - 1);
      if (type.empty() || type.size() > 10 ||
          !std::all_of(type.begin(), type.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      const unsigned long long t = std::stoull(std::string(type));
      if (t > 0xFFFFFFFFull) return std::nullopt;
      v.type = static_cast<DWORD>(t);
      if (hex != "-") {
        if (hex.size() % 2 != 0 || hex.empty()) return std::nullopt;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
          const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
          if (hi < 0 || lo < 0) return std::nullopt;
          v.data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
      }
      auto name = unescape(rest.substr(s2 + 1));
      if (!name || find_value(*current, *name)) return std::nullopt;
      v.name = std::move(*name);
      current->values.push_back(std::move(v));
    } else {
      return std::nullopt;
    }
  }
  if (!header) return std::nullopt;
  hive.ensure("");
  return hive;
}

std::string new_machine_guid() {
  std::array<std::uint8_t, 16> b{};
  system_random(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

using HiveId = RegistryKeys::Hive;
using OpenKey = RegistryKeys::OpenKey;

// Runs `op` on the hive under its lock file; saves when `op` succeeded and changed it.
template <class Op>
LSTATUS with_hive(HiveId id, Op&& op) {
  const std::filesystem::path dir = stand_in_root() / "registry";
  const std::string name = id == HiveId::CurrentUser ? "HKCU" : "HKLM";
  if (!detail::make_private_folder(dir)) return static_cast<LSTATUS>(error_cantwrite);
  detail::FileLock lock(dir / (name + ".lock"));
  if (!lock) return static_cast<LSTATUS>(error_cantread);
  const std::filesystem::path file = dir / (name + ".hive");

  Hive hive;
  bool changed = false;
  auto text = detail::read_whole_file(file);
  if (text) {
    auto parsed = parse(*text);
    if (!parsed) return static_cast<LSTATUS>(error_baddb);
    hive = std::move(*parsed);
  } else if (text.error() == ENOENT) {
    hive.ensure("");
    if (id == HiveId::LocalMachine) {
      const std::string path = "SOFTWARE\\Microsoft\\Cryptography";
      hive.ensure("SOFTWARE");
      hive.ensure("SOFTWARE\\Microsoft");
      hive.ensure(path).values.push_back(
          Value{"MachineGuid", reg_sz, detail::utf16_bytes_with_nul(detail::utf8_to_utf16_lossy(new_machine_guid()))});
    }
    changed = true;
  } else {
    return static_cast<LSTATUS>(error_cantread);
  }

  const LSTATUS status = op(hive, changed);
  if (changed) {
    if (!detail::write_private_file_atomic(file, serialise(hive)))
      return static_cast<LSTATUS>(error_cantwrite);
  }
  return status;
}

// ---- key handles ----------------------------------------------------------------------------

std::optional<OpenKey> resolve(HKEY key) {
  if (key == hkey_current_user) return OpenKey{HiveId::CurrentUser, "", key_all_access};
  if (key == hkey_local_machine) return OpenKey{HiveId::LocalMachine, "", key_all_access};
  return detail::current_machine()->registry_keys.with([&](RegistryKeys& t) -> std::optional<OpenKey> {
    auto it = t.keys.find(static_cast<std::uintptr_t>(key));
    if (it == t.keys.end()) return std::nullopt;
    return it->second;
  });
}

HKEY insert_key(OpenKey k) {
  return detail::current_machine()->registry_keys.with([&](RegistryKeys& t) {
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.keys.emplace(value, std::move(k));
    return HKEY{value};
  });
}

constexpr LSTATUS status(DWORD code) { return static_cast<LSTATUS>(code); }

// Copies `bytes` out by the RegQueryValueEx rules.
LSTATUS copy_out(const std::vector<std::uint8_t>& bytes, void* data, DWORD* data_size) {
  if (data != nullptr && data_size == nullptr) return status(error_invalid_parameter);
  if (data_size == nullptr) return status(error_success);
  const DWORD needed = static_cast<DWORD>(bytes.size());
  if (data != nullptr && *data_size < needed) {
    *data_size = needed;
    return status(error_more_data);
  }
  if (data != nullptr && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  *data_size = needed;
  return status(error_success);
}

// ---- the calls, without the test gate -------------------------------------------------------

LSTATUS create_key(HKEY key, std::u16string_view sub_key, REGSAM sam, HKEY* result,
                   DWORD* disposition) {
  if (result == nullptr) return status(error_invalid_parameter);
  auto parent = resolve(key);
  if (!parent) return status(error_invalid_handle);
  const auto comps = components(sub_key);
  if (!comps.empty() && !(parent->access & key_create_sub_key)) return status(error_access_denied);
  std::string path;
  bool created = false;
  const LSTATUS st = with_hive(parent->hive, [&](Hive& hive, bool& changed) {
    Key* base = hive.find(parent->path);
    if (!base) return status(error_key_deleted);
    path = base->path;
    for (const auto& c : comps) {
      path = join(path, {c});
      if (Key* existing = hive.find(path)) {
        path = existing->path;
      } else {
        hive.ensure(path);
        created = changed = true;
      }
    }
    return status(error_success);
  });
  if (st != error_success) return st;
  *result = insert_key(OpenKey{parent->hive, path, sam});
  if (disposition) *disposition = created ? reg_created_new_key : reg_opened_existing_key;
  return st;
}

LSTATUS open_key(HKEY key, std::u16string_view sub_key, REGSAM sam, HKEY* result) {
  if (result == nullptr) return status(error_invalid_parameter);
  auto parent = resolve(key);
  if (!parent) return status(error_invalid_handle);
  std::string path;
  const LSTATUS st = with_hive(parent->hive, [&](Hive& hive, bool&) {
    if (!hive.find(parent->path)) return status(error_key_deleted);
    Key* k = hive.find(join(parent->path, components(sub_key)));
    if (!k) return status(error_file_not_found);
    path = k->path;
    return status(error_success);
  });
  if (st != error_success) return st;
  *result = insert_key(OpenKey{parent->hive, path, sam});
  return st;
}

LSTATUS query_value(HKEY key, std::u16string_view value_name, DWORD* type, void* data,
                    DWORD* data_size) {
  auto k = resolve(key);
  if (!k) return status(error_invalid_handle);
  if (!(k->access & key_query_value)) return status(error_access_denied);
  return with_hive(k->hive, [&](Hive& hive, bool&) {
    Key* found = hive.find(k->path);
    if (!found) return status(error_key_deleted);
    Value* v = find_value(*found, detail::utf16_to_utf8_lossy(value_name));
    if (!v) return status(error_file_not_found);
    if (type) *type = v->type;
    return copy_out(v->data, data, data_size);
  });
}

LSTATUS set_value(HKEY key, std::u16string_view value_name, DWORD type, const std::uint8_t* data,
                  DWORD size) {
  auto k = resolve(key);
  if (!k) return status(error_invalid_handle);
  if (!(k->access & key_set_value)) return status(error_access_denied);
  if (data == nullptr && size != 0) return status(error_invalid_parameter);
  return with_hive(k->hive, [&](Hive& hive, bool& changed) {
    Key* found = hive.find(k->path);
    if (!found) return status(error_key_deleted);
    const std::string name = detail::utf16_to_utf8_lossy(value_name);
    std::vector<std::uint8_t> bytes(data, data + size);
    if (Value* v = find_value(*found, name)) {
      v->type = type;
      v->data = std::move(bytes);
    } else {
      found->values.push_back(Value{name, type, std::move(bytes)});
    }
    changed = true;
    return status(error_success);
  });
}

LSTATUS delete_value(HKEY key, std::u16string_view value_name) {
  auto k = resolve(key);
  if (!k) return status(error_invalid_handle);
  if (!(k->access & key_set_value)) return status(error_access_denied);
  return with_hive(k->hive, [&](Hive& hive, bool& changed) {
    Key* found = hive.find(k->path);
    if (!found) return status(error_key_deleted);
    const std::string f = fold(detail::utf16_to_utf8_lossy(value_name));
    auto it = std::find_if(found->values.begin(), found->values.end(),
                           [&](const Value& v) { return fold(v.name) == f; });
    if (it == found->values.end()) return status(error_file_not_found);
    found->values.erase(it);
    changed = true;
    return status(error_success);
  });
}

LSTATUS delete_tree(HKEY key, std::u16string_view sub_key) {
  auto k = resolve(key);
  if (!k) return status(error_invalid_handle);
  if ((k->access & (key_query_value | key_enumerate_sub_keys)) != (key_query_value | key_enumerate_sub_keys))
    return status(error_access_denied);
  return with_hive(k->hive, [&](Hive& hive, bool& changed) {
    if (!hive.find(k->path)) return status(error_key_deleted);
    const auto comps = components(sub_key);
    Key* target = hive.find(join(k->path, comps));
    if (!target) return status(error_file_not_found);
    const std::string folded = fold(target->path);
    const std::string below = folded.empty() ? "" : folded + "\\";
    for (auto it = hive.keys.begin(); it != hive.keys.end();) {
      const bool is_below = folded.empty() ? !it->first.empty() : it->first.starts_with(below);
      if (is_below) {
        it = hive.keys.erase(it);
      } else {
        ++it;
      }
    }
    if (comps.empty()) {
      hive.keys[folded].values.clear();  // the key itself stays
    } else {
      hive.keys.erase(folded);
    }
    changed = true;
    return status(error_success);
  });
}

LSTATUS close_key(HKEY key) {
  if (key == hkey_current_user || key == hkey_local_machine) return status(error_success);
  const bool closed = detail::current_machine()->registry_keys.with(
      [&](RegistryKeys& t) { return t.keys.erase(static_cast<std::uintptr_t>(key)) == 1; });
  return closed ? status(error_success) : status(error_invalid_handle);
}

bool type_accepted(DWORD type, DWORD flags) {
  switch (type) {
    case reg_none: return flags & rrf_rt_reg_none;
    case reg_sz: return flags & rrf_rt_reg_sz;
    case reg_expand_sz: return flags & rrf_rt_reg_expand_sz;
    case reg_binary: return flags & rrf_rt_reg_binary;
    case reg_dword: return flags & rrf_rt_reg_dword;
    case reg_multi_sz: return flags & rrf_rt_reg_multi_sz;
    case reg_qword: return flags & rrf_rt_reg_qword;
    default: return (flags & rrf_rt_any) == rrf_rt_any;
  }
}

LSTATUS get_value(HKEY key, std::u16string_view sub_key, std::u16string_view value_name,
                  DWORD flags, DWORD* type, void* data, DWORD* data_size) {
  auto k = resolve(key);
  if (!k) return status(error_invalid_handle);
  if ((flags & rrf_rt_any) == 0) return status(error_invalid_parameter);
  return with_hive(k->hive, [&](Hive& hive, bool&) {
    if (!hive.find(k->path)) return status(error_key_deleted);
    Key* found = hive.find(join(k->path, components(sub_key)));
    if (!found) return status(error_file_not_found);
    Value* v = find_value(*found, detail::utf16_to_utf8_lossy(value_name));
    if (!v) return status(error_file_not_found);
    if (!type_accepted(v->type, flags)) return status(error_unsupported_type);
    if ((v->type == reg_dword && v->data.size() != 4) || (v->type == reg_qword && v->data.size() != 8))
      return status(error_datatype_mismatch);
    std::vector<std::uint8_t> bytes = v->data;
    const bool text = v->type == reg_sz || v->type == reg_expand_sz || v->type == reg_multi_sz;
    if (text) {
      if (bytes.size() % 2) bytes.push_back(0);
      const std::size_t n = bytes.size();
      if (n < 2 || bytes[n - 1] != 0 || bytes[n - 2] != 0) bytes.insert(bytes.end(), {0, 0});
    }
    if (type) *type = v->type;
    return copy_out(bytes, data, data_size);
  });
}

// HKLM belongs to the administrators: a process below high integrity may read it, but a key
// there cannot be created, opened with a right to change it, changed or deleted, as on
// Windows. The lookup comes first, so an absent key still reads as absent.
constexpr REGSAM kChangeRights = key_set_value | key_create_sub_key | 0x00010000 /* DELETE */ |
                                 0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

bool machine_hive_read_only(HKEY key) {
  if (detail::own_token_integrity() >= security_mandatory_high_rid) return false;
  const auto k = resolve(key);
  return k && k->hive == HiveId::LocalMachine;
}

// What a change below a read-only key answers: its lookup's error, or access denied.
LSTATUS refuse_change(HKEY key, std::u16string_view sub_key) {
  HKEY found{};
  if (const LSTATUS st = open_key(key, sub_key, key_read, &found); st != error_success) return st;
  (void)close_key(found);
  return status(error_access_denied);
}

}  // namespace

// ---- the gated calls ------------------------------------------------------------------------

#define MW_REG_GATE(name)                                       \
  if (auto fault = detail::enter_call(name)) return static_cast<LSTATUS>(*fault)

LSTATUS reg_create_key_ex(HKEY key, std::u16string_view sub_key, DWORD /*options*/, REGSAM sam,
                          HKEY* result, DWORD* disposition) {
  MW_REG_GATE("reg_create_key_ex");
  if (machine_hive_read_only(key)) {
    // Only an existing key, and only for reading.
    if (sam & kChangeRights) return refuse_change(key, sub_key);
    const LSTATUS st = open_key(key, sub_key, sam, result);
    if (st == error_success && disposition) *disposition = reg_opened_existing_key;
    return st == static_cast<LSTATUS>(error_file_not_found) ? status(error_access_denied) : st;
  }
  return create_key(key, sub_key, sam, result, disposition);
}

LSTATUS reg_open_key_ex(HKEY key, std::u16string_view sub_key, DWORD /*options*/, REGSAM sam,
                        HKEY* result) {
  MW_REG_GATE("reg_open_key_ex");
  if ((sam & kChangeRights) && machine_hive_read_only(key)) return refuse_change(key, sub_key);
  return open_key(key, sub_key, sam, result);
}

LSTATUS reg_close_key(HKEY key) {
  MW_REG_GATE("reg_close_key");
  return close_key(key);
}

LSTATUS reg_query_value_ex(HKEY key, std::u16string_view value_name, DWORD* type,
                           std::uint8_t* data, DWORD* data_size) {
  MW_REG_GATE("reg_query_value_ex");
  return query_value(key, value_name, type, data, data_size);
}

LSTATUS reg_set_value_ex(HKEY key, std::u16string_view value_name, DWORD type,
                         const std::uint8_t* data, DWORD size) {
  MW_REG_GATE("reg_set_value_ex");
  if (machine_hive_read_only(key)) return status(error_access_denied);
  return set_value(key, value_name, type, data, size);
}

LSTATUS reg_delete_value(HKEY key, std::u16string_view value_name) {
  MW_REG_GATE("reg_delete_value");
  if (machine_hive_read_only(key)) return status(error_access_denied);
  return delete_value(key, value_name);
}

LSTATUS reg_delete_tree(HKEY key, std::u16string_view sub_key) {
  MW_REG_GATE("reg_delete_tree");
  if (machine_hive_read_only(key)) return refuse_change(key, sub_key);
  return delete_tree(key, sub_key);
}

LSTATUS reg_get_value(HKEY key, std::u16string_view sub_key, std::u16string_view value_name,
                      DWORD flags, DWORD* type, void* data, DWORD* data_size) {
  MW_REG_GATE("reg_get_value");
  return get_value(key, sub_key, value_name, flags, type, data, data_size);
}

#undef MW_REG_GATE

// ---- the same without the entry check -------------------------------------------------------

namespace detail {

LSTATUS create_registry_key(HKEY key, std::u16string_view sub_key, REGSAM sam, HKEY* result) {
  return create_key(key, sub_key, sam, result, nullptr);
}
LSTATUS open_registry_key(HKEY key, std::u16string_view sub_key, REGSAM sam, HKEY* result) {
  return open_key(key, sub_key, sam, result);
}
LSTATUS close_registry_key(HKEY key) { return close_key(key); }
LSTATUS set_registry_value(HKEY key, std::u16string_view value_name, DWORD type,
                           const std::uint8_t* data, DWORD size) {
  return set_value(key, value_name, type, data, size);
}
LSTATUS get_registry_value(HKEY key, std::u16string_view sub_key, std::u16string_view value_name,
                           DWORD flags, DWORD* type, void* data, DWORD* data_size) {
  return get_value(key, sub_key, value_name, flags, type, data, data_size);
}

}  // namespace detail
}  // namespace mw::win
