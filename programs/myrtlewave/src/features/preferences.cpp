#include "features/preferences.hpp"

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "mw/base/files.hpp"
#include "mw/base/json.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"

namespace fs = std::filesystem;

namespace mw::app {

std::atomic<bool> shared_roots_changed{false};

namespace {

std::optional<fs::path> preference_file(std::string_view name) {
  auto folder = win::product_folder("APPDATA");
  if (!folder) return std::nullopt;
  return *folder / name;
}

std::optional<std::string> read_text(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

bool write_text(const fs::path& path, std::string_view text) {
  (void)mw::create_directories(path.parent_path());
  return write_file_atomic(path, text).has_value();
}

bool read_bool(const json::Value& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.as_bool();
  return true;
}

bool read_roots(const json::Value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  std::vector<std::string> roots;
  for (const auto& e : v.as_array()) {
    if (!e.is_string()) return false;
    roots.push_back(e.as_string());
  }
  out = std::move(roots);
  return true;
}

bool read_field(std::size_t index, const json::Value& v, Devices& d) {
  switch (index) {
    case 0: return read_bool(v, d.vcam);
    case 1: return read_bool(v, d.pc_audio);
    case 2: return read_roots(v, d.shared_roots);
    default: return read_bool(v, d.phone_connected_once);
  }
}

constexpr std::string_view kFieldNames[] = {"vcam", "pc_audio", "shared_roots",
                                            "phone_connected_once"};

std::string json_string(std::string_view s) {
  json::Writer w;
  w.string(s);
  return std::move(w).text();
}

}  // namespace

std::optional<fs::path> devices_path() { return preference_file("devices.json"); }
std::optional<fs::path> stream_quality_path() { return preference_file("quality"); }

std::string devices_text(const Devices& d) {
  std::string roots = "[]";
  if (!d.shared_roots.empty()) {
    roots = "[\n";
    for (std::size_t i = 0; i < d.shared_roots.size(); ++i)
      roots += fmt::format("    {}{}\n", json_string(d.shared_roots[i]),
                           i + 1 < d.shared_roots.size() ? "," : "");
    roots += "  ]";
  }
  return fmt::format(
      "{{\n  \"vcam\": {},\n  \"pc_audio\": {},\n  \"shared_roots\": {},\n"
      "  \"phone_connected_once\": {}\n}}",
      d.vcam, d.pc_audio, roots, d.phone_connected_once);
}

std::optional<Devices> parse_devices(std::string_view text) {
  // The strict reader allows only JSON white space around the value and refuses anything after.
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  Devices d;
  if (value->is_object()) {
    std::set<std::string> seen;
    for (const auto& [key, v] : value->as_object()) {
      if (!seen.insert(key).second) return std::nullopt;
      for (std::size_t i = 0; i < std::size(kFieldNames); ++i)
        if (key == kFieldNames[i] && !read_field(i, v, d)) return std::nullopt;
    }
    return d;
  }
  if (value->is_array()) {
    const auto& items = value->as_array();
    if (items.size() > std::size(kFieldNames)) return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!read_field(i, items[i], d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

Devices load_devices() {
  auto text = read_text(devices_path());
  if (!text) return {};
  return parse_devices(*text).value_or(Devices{});
}

bool save_devices(const Devices& devices) {
  auto path = devices_path();
  return path && write_text(*path, devices_text(devices));
}

std::mutex& devices_write_lock() {
  static std::mutex lock;
  return lock;
}

bool camera_preference() { return load_devices().vcam; }
bool pc_audio_preference() { return load_devices().pc_audio; }

bool add_shared_root(std::string_view folder) {
  std::lock_guard guard(devices_write_lock());
  Devices d = load_devices();
  auto ascii_lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const auto& entry : d.shared_roots) {
    if (entry.size() != folder.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < entry.size() && same; ++i)
      same = ascii_lower(entry[i]) == ascii_lower(folder[i]);
    if (same) return false;
  }
  d.shared_roots.emplace_back(folder);
  const bool saved = save_devices(d);
  if (saved) shared_roots_changed.store(true);
  return saved;
}

CameraFormat parse_stream_quality(std::string_view text) {
  // Words split at any Unicode white space.
  std::vector<std::string_view> words;
  std::size_t start = std::string::npos, pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8(text, pos);
    const bool blank = is_white_space(step.code_point);
    if (blank && start != std::string::npos) {
      words.push_back(text.substr(start, pos - start));
      start = std::string::npos;
    } else if (!blank && start == std::string::npos) {
      start = pos;
    }
    pos += step.length == 0 ? 1 : step.length;
  }
  if (start != std::string::npos) words.push_back(text.substr(start));

  auto number = [&](std::size_t i) -> std::optional<std::int32_t> {
    if (i >= words.size()) return std::nullopt;
    std::string_view w = words[i];
    const bool plus = w.starts_with('+');
    if (plus) w.remove_prefix(1);
    if (w.empty() || (plus && w.starts_with('-'))) return std::nullopt;
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return v;
  };
  auto w = number(0), h = number(1), f = number(2);
  if (!w || !h || !f) return {};
  if (*w < 160 || *w > 7680 || *h < 120 || *h > 4320 || *f < 1 || *f > 240) return {};
  return {*w, *h, *f};
}

CameraFormat load_stream_quality() {
  auto text = read_text(stream_quality_path());
  return text ? parse_stream_quality(*text) : CameraFormat{};
}

void save_stream_quality(const CameraFormat& f) {
  if (auto path = stream_quality_path())
    (void)write_text(*path, fmt::format("{} {} {}", f.width, f.height, f.fps));
}

bool take_shared_roots_change(AppContext&) { return shared_roots_changed.exchange(false); }

}  // namespace mw::app
