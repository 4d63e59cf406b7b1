// The phone assistant's to-do lists and tool calls, and the PC's tool catalogue and results.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/base/json.hpp"

namespace mw::protocol {

// Kind 48 (phone to PC only): a titled list of to-dos.
struct AgentTask {
  std::string title;
  std::vector<std::string> items;  // may be empty, never null
  std::optional<std::string> transcript;
  bool operator==(const AgentTask&) const = default;
};

enum class ToolTier : std::uint8_t { Read, Write, Execute, Never };
enum class ToolScope : std::uint8_t { Personal, Workspace };

// One tool of the PC's catalogue.
struct AgentToolDescriptor {
  std::string id;  // the name AgentToolInvoke calls it by
  std::string title;
  std::string summary;
  std::string schema_json;  // JSON schema of the arguments, carried as text
  ToolTier tier{};
  bool operator==(const AgentToolDescriptor&) const = default;
};

// Kind 49 (PC to phone only): the tool catalogue and where the tools may reach.
struct AgentToolAdvertise {
  std::string computer_id;
  std::vector<AgentToolDescriptor> tools;
  std::optional<std::vector<std::string>> roots;  // present-but-empty is written as []
  std::optional<std::string> workspace_id;
  std::optional<ToolScope> scope;
  bool operator==(const AgentToolAdvertise&) const = default;
};

// Kind 50 (phone to PC only): one call of one tool.
struct AgentToolInvoke {
  std::string call_id;
  std::string id;
  std::string args;  // JSON text of the arguments; the reader never looks inside
  // Absent and [] are different requests; the tools layer interprets them.
  std::optional<std::vector<std::string>> granted;
  std::optional<std::vector<std::string>> extra_roots;
  bool operator==(const AgentToolInvoke&) const = default;
};

// Kind 51 (PC to phone only): the outcome of one call, matched by call_id.
struct AgentToolResult {
  std::string call_id;
  bool ok = false;
  std::optional<std::string> output;
  std::optional<std::string> error;
  bool truncated = false;  // written only when true
  std::optional<std::string> code;
  bool operator==(const AgentToolResult&) const = default;
};

mw::Bytes encode_agent_tool_advertise(const AgentToolAdvertise& advertise);
mw::Bytes encode_agent_tool_result(const AgentToolResult& result);

std::expected<AgentTask, mw::json::Error> decode_agent_task(std::span<const std::uint8_t> payload);
std::expected<AgentToolInvoke, mw::json::Error> decode_agent_tool_invoke(
    std::span<const std::uint8_t> payload);

}  // namespace mw::protocol

template <>
struct mw::json::EnumTexts<mw::protocol::ToolTier> {
  using E = mw::protocol::ToolTier;
  static constexpr std::array<std::pair<E, std::string_view>, 4> items{{
      {E::Read, "read"},
      {E::Write, "write"},
      {E::Execute, "execute"},
      {E::Never, "never"},
  }};
};

template <>
struct mw::json::EnumTexts<mw::protocol::ToolScope> {
  using E = mw::protocol::ToolScope;
  static constexpr std::array<std::pair<E, std::string_view>, 2> items{{
      {E::Personal, "personal"},
      {E::Workspace, "workspace"},
  }};
};

template <>
struct mw::json::Describe<mw::protocol::AgentTask> {
  using T = mw::protocol::AgentTask;
  static constexpr std::string_view name = "AgentTask";
  static auto fields() {
    return std::tuple{field("title", &T::title), field("items", &T::items),
                      field("transcript", &T::transcript)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::AgentToolDescriptor> {
  using T = mw::protocol::AgentToolDescriptor;
  static constexpr std::string_view name = "AgentToolDescriptor";
  static auto fields() {
    return std::tuple{field("id", &T::id), field("title", &T::title),
                      field("summary", &T::summary), field("schemaJSON", &T::schema_json),
                      field("tier", &T::tier)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::AgentToolAdvertise> {
  using T = mw::protocol::AgentToolAdvertise;
  static constexpr std::string_view name = "AgentToolAdvertise";
  static auto fields() {
    return std::tuple{field("computerID", &T::computer_id), field("tools", &T::tools),
                      field("roots", &T::roots), field("workspaceID", &T::workspace_id),
                      field("scope", &T::scope)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::AgentToolInvoke> {
  using T = mw::protocol::AgentToolInvoke;
  static constexpr std::string_view name = "AgentToolInvoke";
  static auto fields() {
    return std::tuple{field("callID", &T::call_id), field("id", &T::id),
                      field("args", &T::args), field("granted", &T::granted),
                      field("extraRoots", &T::extra_roots)};
  }
};

// How a result is read (a missing `truncated` is false). encode_agent_tool_result does not
// write through this description: it leaves `truncated` out when false.
template <>
struct mw::json::Describe<mw::protocol::AgentToolResult> {
  using T = mw::protocol::AgentToolResult;
  static constexpr std::string_view name = "AgentToolResult";
  static auto fields() {
    return std::tuple{field("callID", &T::call_id),   field("ok", &T::ok),
                      field("output", &T::output),    field("error", &T::error),
                      field("truncated", &T::truncated, false), field("code", &T::code)};
  }
};
