#include "mw/win/clipboard.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "clipboard_store.hpp"
#include "desktop_log.hpp"
#include "machine.hpp"
#include "mw/win/environment.hpp"
#include "private_files.hpp"

namespace mw::win {
namespace detail {
namespace {

std::filesystem::path store_folder() { return stand_in_root(); }

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::vector<std::uint8_t> from_hex(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

ClipboardContent parse_content(const std::string& text) {
  ClipboardContent content;
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("formats") || !doc["formats"].is_object()) return content;
  for (const auto& [key, value] : doc["formats"].items()) {
    if (!value.is_string()) continue;
    try {
      content[static_cast<UINT>(std::stoul(key))] = from_hex(value.get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return content;
}

}  // namespace

ClipboardContent read_clipboard_content() {
  auto text = read_whole_file(store_folder() / "clipboard.json");
  if (!text) return {};
  return parse_content(*text);
}

bool change_clipboard_content(const std::function<void(ClipboardContent&)>& change) {
  const auto dir = store_folder();
  if (!make_private_folder(dir)) return false;
  FileLock lock(dir / "clipboard.lock");
  if (!lock) return false;
  auto text = read_whole_file(dir / "clipboard.json");
  ClipboardContent content = text ? parse_content(*text) : ClipboardContent{};
  change(content);
  nlohmann::json formats = nlohmann::json::object();
  for (const auto& [format, bytes] : content) formats[std::to_string(format)] = to_hex(bytes);
  const nlohmann::json doc = {{"formats", formats}};
  return write_private_file_atomic(dir / "clipboard.json", doc.dump());
}

std::optional<std::u16string> unicode_text_of(const ClipboardContent& content) {
  const auto it = content.find(cf_unicodetext);
  if (it == content.end()) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < it->second.size(); i += 2) {
    const auto u = static_cast<char16_t>(it->second[i] | (it->second[i + 1] << 8));
    if (u == 0) break;
    text.push_back(u);
  }
  return text;
}

}  // namespace detail

namespace {

std::uintptr_t key_of(HGLOBAL block) { return reinterpret_cast<std::uintptr_t>(block); }

HGLOBAL new_block(Machine& machine, std::vector<std::uint8_t> bytes) {
  return machine.global_memory.with([&](GlobalMemory& g) {
    const auto key = g.next;
    g.next += 0x10;
    g.blocks[key].bytes = std::move(bytes);
    return reinterpret_cast<HGLOBAL>(key);
  });
}

void free_blocks(Machine& machine, const std::vector<HGLOBAL>& blocks) {
  machine.global_memory.with([&](GlobalMemory& g) {
    for (auto b : blocks) g.blocks.erase(key_of(b));
  });
}

std::size_t thread_hash() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }

// The common start of every clipboard call: the thread note, the fault gate, and the check
// that this thread has the clipboard open.
std::optional<DWORD> enter_open_clipboard_call(const std::shared_ptr<Machine>& machine,
                                               std::string_view call) {
  detail::note_thread_affine_call(machine, call);
  if (auto code = detail::enter_call(*machine, call)) return code;
  const bool mine = machine->clipboard.with(
      [](ClipboardState& c) { return c.opened_by == std::this_thread::get_id(); });
  if (!mine) return error_clipboard_not_open;
  return std::nullopt;
}

}  // namespace

BOOL open_clipboard(HWND /*owner*/) {
  const auto machine = detail::current_machine();
  detail::note_thread_affine_call(machine, "open_clipboard");
  auto code = detail::enter_call(*machine, "open_clipboard");
  if (!code) {
    code = machine->clipboard.with([](ClipboardState& c) -> std::optional<DWORD> {
      const auto self = std::this_thread::get_id();
      if (c.held_elsewhere || (c.opened_by && *c.opened_by != self)) return error_access_denied;
      c.opened_by = self;
      return std::nullopt;
    });
  }
  detail::append_desktop_log("open_clipboard", {{"thread", thread_hash()}, {"ok", !code}});
  if (code) {
    set_last_error(*code);
    return 0;
  }
  return 1;
}

BOOL close_clipboard() {
  const auto machine = detail::current_machine();
  const auto code = enter_open_clipboard_call(machine, "close_clipboard");
  detail::append_desktop_log("close_clipboard", {{"thread", thread_hash()}, {"ok", !code}});
  if (code) {
    set_last_error(*code);
    return 0;
  }
  const auto handed_out = machine->clipboard.with([](ClipboardState& c) {
    c.opened_by.reset();
    return std::exchange(c.handed_out, {});
  });
  free_blocks(*machine, handed_out);
  return 1;
}

BOOL empty_clipboard() {
  const auto machine = detail::current_machine();
  auto code = enter_open_clipboard_call(machine, "empty_clipboard");
  if (!code && !detail::change_clipboard_content([](detail::ClipboardContent& c) { c.clear(); })) {
    code = error_access_denied;
  }
  detail::append_desktop_log("empty_clipboard", {{"thread", thread_hash()}, {"ok", !code}});
  if (code) {
    set_last_error(*code);
    return 0;
  }
  return 1;
}

HGLOBAL set_clipboard_data(UINT format, HGLOBAL data) {
  const auto machine = detail::current_machine();
  auto code = enter_open_clipboard_call(machine, "set_clipboard_data");
  std::optional<std::vector<std::uint8_t>> bytes;
  if (!code) {
    bytes = machine->global_memory.with([&](GlobalMemory& g) -> std::optional<std::vector<std::uint8_t>> {
      auto b = g.blocks.find(key_of(data));
      if (b == g.blocks.end()) return std::nullopt;
      return b->second.bytes;
    });
    if (!bytes) code = error_invalid_handle;
  }
  if (!code && !detail::change_clipboard_content([&](detail::ClipboardContent& c) { c[format] = *bytes; })) {
    code = error_access_denied;
  }
  nlohmann::json fields = {{"thread", thread_hash()}, {"format", format}, {"ok", !code}};
  if (bytes) fields["bytes"] = bytes->size();
  detail::append_desktop_log("set_clipboard_data", std::move(fields));
  if (code) {
    set_last_error(*code);
    return nullptr;
  }
  // The clipboard owns the block now: its bytes are in the store, so the block itself goes.
  free_blocks(*machine, {data});
  return data;
}

HGLOBAL get_clipboard_data(UINT format) {
  const auto machine = detail::current_machine();
  auto code = enter_open_clipboard_call(machine, "get_clipboard_data");
  HGLOBAL block = nullptr;
  if (!code) {
    auto content = detail::read_clipboard_content();
    auto it = content.find(format);
    if (it == content.end()) {
      code = error_success;
    } else {
      block = new_block(*machine, std::move(it->second));
      machine->clipboard.with([&](ClipboardState& c) { c.handed_out.push_back(block); });
    }
  }
  detail::append_desktop_log("get_clipboard_data",
                             {{"thread", thread_hash()}, {"format", format}, {"ok", block != nullptr}});
  if (code) set_last_error(*code);
  return block;
}

HGLOBAL global_alloc(UINT flags, std::size_t bytes) {
  if (auto code = detail::enter_call("global_alloc")) {
    set_last_error(*code);
    return nullptr;
  }
  // Fresh memory is zeroed here whatever the flags say, so a test never reads stale bytes.
  (void)flags;
  return new_block(*detail::current_machine(), std::vector<std::uint8_t>(bytes, 0));
}

void* global_lock(HGLOBAL block) {
  if (auto code = detail::enter_call("global_lock")) {
    set_last_error(*code);
    return nullptr;
  }
  return detail::current_machine()->global_memory.with([&](GlobalMemory& g) -> void* {
    auto b = g.blocks.find(key_of(block));
    if (b == g.blocks.end()) {
      set_last_error(error_invalid_handle);
      return nullptr;
    }
    ++b->second.locks;
    // A zero-byte block still has an address to give.
    if (b->second.bytes.empty()) b->second.bytes.reserve(1);
    return b->second.bytes.data();
  });
}

BOOL global_unlock(HGLOBAL block) {
  if (auto code = detail::enter_call("global_unlock")) {
    set_last_error(*code);
    return 0;
  }
  return detail::current_machine()->global_memory.with([&](GlobalMemory& g) -> BOOL {
    auto b = g.blocks.find(key_of(block));
    if (b == g.blocks.end()) {
      set_last_error(error_invalid_handle);
      return 0;
    }
    if (b->second.locks == 0) {
      set_last_error(error_not_locked);
      return 0;
    }
    if (--b->second.locks > 0) return 1;
    set_last_error(error_success);
    return 0;
  });
}

std::size_t global_size(HGLOBAL block) {
  if (auto code = detail::enter_call("global_size")) {
    set_last_error(*code);
    return 0;
  }
  return detail::current_machine()->global_memory.with([&](GlobalMemory& g) -> std::size_t {
    auto b = g.blocks.find(key_of(block));
    if (b == g.blocks.end()) {
      set_last_error(error_invalid_handle);
      return 0;
    }
    return b->second.bytes.size();
  });
}

HGLOBAL global_free(HGLOBAL block) {
  if (auto code = detail::enter_call("global_free")) {
    set_last_error(*code);
    return block;
  }
  return detail::current_machine()->global_memory.with([&](GlobalMemory& g) -> HGLOBAL {
    if (g.blocks.erase(key_of(block)) == 0) {
      set_last_error(error_invalid_handle);
      return block;
    }
    return nullptr;
  });
}

}  // namespace mw::win
