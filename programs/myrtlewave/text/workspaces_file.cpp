#include "workspaces_file.hpp"

#include <fmt/format.h>

#include "mw/base/json.hpp"

namespace mw::app {
namespace {

std::string json_string(std::string_view s) { return json::to_string(json::Value(s)); }

std::string_view json_type_name(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_bool()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

std::string wrong_type(std::string_view key, const json::Value& v, std::string_view expected) {
  return fmt::format("invalid type: {} for `{}`, expected {}", json_type_name(v), key, expected);
}

std::expected<Workspace, std::string> parse_workspace(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(wrong_type("workspaces", v, "an object"));
  Workspace w;
  bool have_id = false;
  for (const auto& [key, value] : v.as_object()) {
    if (key == "id") {
      if (!value.is_string()) return std::unexpected(wrong_type(key, value, "a string"));
      w.id = value.as_string();
      have_id = true;
    } else if (key == "name") {
      if (!value.is_string()) return std::unexpected(wrong_type(key, value, "a string"));
      w.name = value.as_string();
    } else if (key == "folders") {
      if (!value.is_array()) return std::unexpected(wrong_type(key, value, "an array"));
      for (const auto& f : value.as_array()) {
        if (!f.is_string()) return std::unexpected(wrong_type(key, f, "a string"));
        w.folders.push_back(f.as_string());
      }
    } else if (key == "createdAt" || key == "updatedAt") {
      if (!value.is_number()) return std::unexpected(wrong_type(key, value, "a number"));
      (key == "createdAt" ? w.created_at : w.updated_at) = value.as_double();
    }
  }
  if (!have_id) return std::unexpected(std::string("missing field `id`"));
  return w;
}

}  // namespace

std::expected<WorkspaceDocument, std::string> parse_workspaces(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error().text());
  if (!value->is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  WorkspaceDocument doc;
  for (const auto& [key, v] : value->as_object()) {
    if (key == "schemaVersion") {
      if (v.is_int() && v.as_int() >= 0 && v.as_int() <= 0xFFFFFFFFll) doc.schema_version = static_cast<std::uint32_t>(v.as_int());
      else return std::unexpected(wrong_type(key, v, "u32"));
    } else if (key == "workspaces") {
      if (!v.is_array()) return std::unexpected(wrong_type(key, v, "an array"));
      for (const auto& item : v.as_array()) {
        auto w = parse_workspace(item);
        if (!w) return std::unexpected(w.error());
        doc.workspaces.push_back(std::move(*w));
      }
    } else if (key == "lastUsedID") {
      if (v.is_string()) doc.last_used_id = v.as_string();
      else if (!v.is_null()) return std::unexpected(wrong_type(key, v, "a string or null"));
    }
  }
  return doc;
}

std::string workspaces_text(const WorkspaceStore& store) {
  std::string out = fmt::format("{{\n  \"schemaVersion\": {},\n  \"workspaces\": ", kWorkspaceSchema);
  if (store.workspaces.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < store.workspaces.size(); ++i) {
      const Workspace& w = store.workspaces[i];
      out += fmt::format("    {{\n      \"id\": {},\n      \"name\": {},\n      \"folders\": ", json_string(w.id),
                         json_string(w.name));
      if (w.folders.empty()) {
        out += "[]";
      } else {
        out += "[\n";
        for (std::size_t f = 0; f < w.folders.size(); ++f)
          out += fmt::format("        {}{}\n", json_string(w.folders[f]), f + 1 < w.folders.size() ? "," : "");
        out += "      ]";
      }
      out += fmt::format(",\n      \"createdAt\": {},\n      \"updatedAt\": {}\n    }}{}\n",
                         json::format_double(w.created_at), json::format_double(w.updated_at),
                         i + 1 < store.workspaces.size() ? "," : "");
    }
    out += "  ]";
  }
  if (store.last_used_id) out += fmt::format(",\n  \"lastUsedID\": {}", json_string(*store.last_used_id));
  out += "\n}";
  return out;
}

}  // namespace mw::app
