#include "mw/link/datachannel_messages.hpp"

#include "mw/base/json.hpp"
#include "mw/link/json_fields.hpp"

namespace mw::link {
namespace {

using mw::json::Style;
using mw::json::Value;
using mw::json::Writer;

// Keys are sorted by the writer; "type" always follows the message's own keys.
template <class Body>
std::string message(std::string_view type, Body&& body) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  body(w);
  w.key("type");
  w.string(type);
  w.end_object();
  return std::move(w).text();
}

}  // namespace

std::string role_message(bool can_control) {
  return message("role", [&](Writer& w) {
    w.key("canControl");
    w.boolean(can_control);
  });
}

std::string quality_message(QualityTier tier) {
  return message("quality", [&](Writer& w) {
    w.key("tier");
    w.string(tier_word(tier));
  });
}

std::string focus_message(bool text, bool known) {
  return message("focus", [&](Writer& w) {
    w.key("known");
    w.boolean(known);
    // An unknown focus never claims a text field.
    w.key("text");
    w.boolean(known && text);
  });
}

std::string viewers_message(std::uint64_t count) {
  return message("viewers", [&](Writer& w) {
    w.key("count");
    w.unsigned_integer(count);
  });
}

std::string apps_message(std::span<const AppEntry> list) {
  return message("apps", [&](Writer& w) {
    w.key("list");
    w.begin_array();
    for (const auto& e : list) {
      w.begin_object();
      w.key("active");
      w.boolean(e.active);
      w.key("id");
      w.string(e.id);
      w.key("name");
      w.string(e.name);
      w.end_object();
    }
    w.end_array();
  });
}

std::string foreground_message(std::string_view id, std::string_view name) {
  return message("foreground", [&](Writer& w) {
    w.key("id");
    w.string(id);
    w.key("name");
    w.string(name);
  });
}

std::string target_message(const CaptureTarget& target) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  if (target.kind == CaptureTarget::Kind::App) {
    w.key("id");
    w.string(target.id);
    w.key("name");
    w.string(target.name);
  }
  w.key("kind");
  w.string(target_kind_word(target.kind));
  w.key("type");
  w.string("target");
  w.end_object();
  return std::move(w).text();
}

std::string ack_message(const AppLine::Ack& ack, std::uint64_t viewer) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  w.key("cursor");
  if (ack.cursor) {
    w.begin_array();
    w.number(ack.cursor->x);
    w.number(ack.cursor->y);
    w.end_array();
  } else {
    w.null();
  }
  w.key("deliveredMicros");
  w.integer(ack.delivered_micros);
  w.key("injectedMicros");
  w.integer(ack.injected_micros);
  w.key("outcome");
  w.string(ack.outcome);
  w.key("requestId");
  w.string(ack.request_id);
  w.key("type");
  w.string("ack");
  w.key("viewer");
  w.unsigned_integer(viewer);
  w.end_object();
  return std::move(w).text();
}

std::optional<ViewerRequest> parse_viewer_request(std::string_view text) {
  if (text.size() > kMaxPageMessage) return std::nullopt;
  auto parsed = mw::json::parse(text);
  if (!parsed) return std::nullopt;
  const Value* type = parsed->find("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  if (type->as_string() == "apps") return ViewerRequest{ViewerRequest::Apps{}};
  if (type->as_string() != "target") return std::nullopt;
  const Value* kind = parsed->find("kind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  if (kind->as_string() == "desktop")
    return ViewerRequest{ViewerRequest::Target{CaptureTarget::desktop()}};
  if (kind->as_string() == "current")
    return ViewerRequest{ViewerRequest::Target{CaptureTarget::current()}};
  if (kind->as_string() == "app") {
    const Value* id = parsed->find("id");
    if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::nullopt;
    return ViewerRequest{ViewerRequest::Target{CaptureTarget::app(id->as_string())}};
  }
  return std::nullopt;
}

}  // namespace mw::link
