#include "mw/link_lines/app_lines.hpp"

#include <tuple>

#include "mw/base/base64.hpp"
#include "mw/base/json.hpp"
#include "mw/link_lines/json_members.hpp"
#include "target_json.hpp"

template <>
struct mw::json::Describe<mw::link_lines::FrameRecord> {
  static constexpr std::string_view name = "Record";
  static auto fields() {
    using R = mw::link_lines::FrameRecord;
    return std::tuple{mw::json::field("avcc", &R::avcc), mw::json::field("sps", &R::sps),
                      mw::json::field("pps", &R::pps),
                      mw::json::field("timestampMicros", &R::timestamp_micros)};
  }
};

namespace mw::link_lines {
namespace {

using mw::json::Value;

std::optional<AppEntry> read_app_entry(const Value& element) {
  const Value* id = element.find("id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return AppEntry{id->as_string(), string_or_empty(element.find("name")),
                  bool_or_false(element.find("active"))};
}

std::optional<Cursor> read_cursor(const Value* cursor) {
  if (cursor == nullptr || !cursor->is_array()) return std::nullopt;
  const auto& items = cursor->as_array();
  if (items.size() < 2 || !items[0].is_number() || !items[1].is_number()) return std::nullopt;
  return Cursor{items[0].as_double(), items[1].as_double()};
}

std::int64_t i64_or_minus_one(const Value* v) {
  if (v != nullptr && v->is_int()) return v->as_int();
  return -1;
}

void write_viewer(mw::json::Writer& w, std::optional<std::uint64_t> viewer) {
  if (!viewer) return;
  w.key("viewer");
  w.unsigned_integer(*viewer);
}

}  // namespace

// The writers below put the keys in ascending byte order themselves: the sorting writer would
// copy every member, and a frame line is mostly one long base64 string.

void write_target_object(mw::json::Writer& w, const CaptureTarget& target, bool with_name) {
  const bool app = target.kind == CaptureTarget::Kind::App;
  w.begin_object();
  if (app) {
    w.key("id");
    w.string(target.id);
  }
  w.key("kind");
  w.string(target_kind_word(target.kind));
  if (app && with_name) {
    w.key("name");
    w.string(target.name);
  }
  w.end_object();
}

std::optional<CaptureTarget> read_target_object(const Value& target) {
  const Value* kind = target.find("kind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  const std::string& k = kind->as_string();
  if (k == "desktop") return CaptureTarget::desktop();
  if (k == "current") return CaptureTarget::current();
  if (k == "app") {
    const Value* id = target.find("id");
    if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::nullopt;
    return CaptureTarget::app(id->as_string(), string_or_empty(target.find("name")));
  }
  return std::nullopt;
}

std::expected<FrameRecord, mw::json::Error> read_frame_record(const Value& value) {
  return mw::json::from_value<FrameRecord>(value);
}

std::optional<AppMessage> read_app_line(std::string_view line) {
  auto parsed = mw::json::parse(line);
  if (!parsed) return std::nullopt;
  const Value& value = *parsed;

  // The order of these checks is the precedence when a line carries several keys.
  if (value.find("avcc") != nullptr) {
    auto record = read_frame_record(value);
    if (!record) return std::nullopt;
    return AppMessage{std::move(*record)};
  }

  if (const Value* audio = value.find("audio"); audio != nullptr && audio->is_string()) {
    auto packet = mw::base64_decode(audio->as_string());
    if (!packet || packet->empty()) return std::nullopt;
    const auto duration = non_negative_integer(value.find("durationMicros")).value_or(20000);
    return AppMessage{AudioLine{std::move(*packet), duration}};
  }

  const auto viewer = non_negative_integer(value.find("viewer"));

  if (const Value* role = value.find("role"); role != nullptr) {
    return AppMessage{RoleLine{viewer, bool_or_false(role->find("canControl"))}};
  }
  if (const Value* apps = value.find("apps"); apps != nullptr) {
    if (!apps->is_array()) return std::nullopt;
    AppsLine out;
    for (const Value& element : apps->as_array()) {
      if (auto entry = read_app_entry(element)) out.list.push_back(std::move(*entry));
    }
    return AppMessage{std::move(out)};
  }
  if (const Value* fg = value.find("foreground"); fg != nullptr) {
    const Value* id = fg->find("id");
    if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::nullopt;
    return AppMessage{ForegroundLine{id->as_string(), string_or_empty(fg->find("name"))}};
  }
  if (const Value* focus = value.find("focus"); focus != nullptr && focus->is_string()) {
    const std::string& word = focus->as_string();
    if (word == "text") return AppMessage{FocusLine{true, true}};
    if (word == "unknown") return AppMessage{FocusLine{false, false}};
    return AppMessage{FocusLine{false, true}};
  }
  if (const Value* target = value.find("target"); target != nullptr) {
    auto t = read_target_object(*target);
    if (!t) return std::nullopt;
    return AppMessage{TargetLine{std::move(*t)}};
  }
  if (const Value* ack = value.find("ack"); ack != nullptr) {
    AckLine out;
    out.viewer = viewer;
    out.request_id = string_or_empty(ack->find("requestId"));
    out.outcome = string_or_empty(ack->find("outcome"));
    out.delivered_micros = i64_or_minus_one(ack->find("deliveredMicros"));
    out.injected_micros = i64_or_minus_one(ack->find("injectedMicros"));
    out.cursor = read_cursor(ack->find("cursor"));
    return AppMessage{std::move(out)};
  }
  return std::nullopt;
}

std::string write_frame_line(std::span<const std::uint8_t> avcc, std::span<const std::uint8_t> sps,
                             std::span<const std::uint8_t> pps, std::uint64_t timestamp_micros) {
  mw::json::Writer w;
  w.begin_object();
  w.key("avcc");
  w.bytes(avcc);
  w.key("pps");
  w.bytes(pps);
  w.key("sps");
  w.bytes(sps);
  w.key("timestampMicros");
  w.unsigned_integer(timestamp_micros);
  w.end_object();
  return std::move(w).text();
}

std::string write_audio_line(std::span<const std::uint8_t> packet, std::uint64_t duration_micros) {
  mw::json::Writer w;
  w.begin_object();
  w.key("audio");
  w.bytes(packet);
  w.key("durationMicros");
  w.unsigned_integer(duration_micros);
  w.end_object();
  return std::move(w).text();
}

std::string write_app_line(const AudioLine& line) { return write_audio_line(line.packet, line.duration_micros); }

std::string write_app_line(const RoleLine& line) {
  mw::json::Writer w;
  w.begin_object();
  w.key("role");
  w.begin_object();
  w.key("canControl");
  w.boolean(line.can_control);
  w.end_object();
  write_viewer(w, line.viewer);
  w.end_object();
  return std::move(w).text();
}

std::string write_app_line(const AppsLine& line) {
  mw::json::Writer w;
  w.begin_object();
  w.key("apps");
  w.begin_array();
  for (const auto& a : line.list) {
    w.begin_object();
    w.key("active");
    w.boolean(a.active);
    w.key("id");
    w.string(a.id);
    w.key("name");
    w.string(a.name);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w).text();
}

std::string write_app_line(const ForegroundLine& line) {
  mw::json::Writer w;
  w.begin_object();
  w.key("foreground");
  w.begin_object();
  w.key("id");
  w.string(line.id);
  w.key("name");
  w.string(line.name);
  w.end_object();
  w.end_object();
  return std::move(w).text();
}

std::string_view focus_word(const FocusLine& line) {
  if (!line.known) return "unknown";
  return line.text ? "text" : "other";
}

std::string write_app_line(const FocusLine& line) {
  mw::json::Writer w;
  w.begin_object();
  w.key("focus");
  w.string(focus_word(line));
  w.end_object();
  return std::move(w).text();
}

std::string write_app_line(const TargetLine& line) {
  mw::json::Writer w;
  w.begin_object();
  w.key("target");
  write_target_object(w, line.target, true);
  w.end_object();
  return std::move(w).text();
}

std::string write_app_line(const AckLine& line) {
  mw::json::Writer w;
  w.begin_object();
  w.key("ack");
  w.begin_object();
  if (line.cursor) {
    w.key("cursor");
    w.begin_array();
    w.number(line.cursor->x);
    w.number(line.cursor->y);
    w.end_array();
  }
  w.key("deliveredMicros");
  w.integer(line.delivered_micros);
  w.key("injectedMicros");
  w.integer(line.injected_micros);
  w.key("outcome");
  w.string(line.outcome);
  w.key("requestId");
  w.string(line.request_id);
  w.end_object();
  write_viewer(w, line.viewer);
  w.end_object();
  return std::move(w).text();
}

}  // namespace mw::link_lines
