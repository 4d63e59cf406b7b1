// The phone assistant's conversation and the PC's workspaces.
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

// One message of the assistant's conversation; every member may be missing.
struct ConversationMessage {
  std::string id;
  std::string role;  // as the phone app names its speakers
  std::string content;
  double at = 0.0;  // the phone app's time value, passed on as given
  bool operator==(const ConversationMessage&) const = default;
};

// Body of kind Conversation (43, phone to PC): the whole current conversation.
struct ConversationSnapshot {
  std::string thread_id;
  std::vector<ConversationMessage> messages;
  bool operator==(const ConversationSnapshot&) const = default;
};

// Kind 44 (PC to phone): one message added to the phone's conversation.
struct ConversationAppend {
  std::string role;  // "user" for what the console command adds
  std::string content;
  bool operator==(const ConversationAppend&) const = default;
};

enum class WorkspaceAction : std::uint8_t { OpenPicker, Select };

// Kind 52 (phone to PC).
struct WorkspaceRequest {
  std::string request_id;
  WorkspaceAction action{};
  // Not required even for Select: a missing or unknown one is answered by the workspace layer.
  std::optional<std::string> workspace_id;
  bool operator==(const WorkspaceRequest&) const = default;
};

// One stored workspace.
struct WorkspaceEntry {
  std::string id;
  std::string name;
  std::vector<std::string> folders;  // full paths, in order
  double updated_at = 0.0;
  bool operator==(const WorkspaceEntry&) const = default;
};

// Kind 53 (PC to phone): the stored workspaces and which one is in use.
struct WorkspaceState {
  std::optional<std::string> active_workspace_id;
  std::optional<std::string> last_used_workspace_id;
  std::vector<WorkspaceEntry> workspaces;  // store order
  bool operator==(const WorkspaceState&) const = default;
};

mw::Bytes encode_conversation_append(const ConversationAppend& append);
mw::Bytes encode_workspace_state(const WorkspaceState& state);

std::expected<ConversationSnapshot, mw::json::Error> decode_conversation(
    std::span<const std::uint8_t> payload);
std::expected<WorkspaceRequest, mw::json::Error> decode_workspace_request(
    std::span<const std::uint8_t> payload);

}  // namespace mw::protocol

template <>
struct mw::json::EnumTexts<mw::protocol::WorkspaceAction> {
  using E = mw::protocol::WorkspaceAction;
  static constexpr std::array<std::pair<E, std::string_view>, 2> items{{
      {E::OpenPicker, "openPicker"},
      {E::Select, "select"},
  }};
};

template <>
struct mw::json::Describe<mw::protocol::ConversationMessage> {
  using T = mw::protocol::ConversationMessage;
  static constexpr std::string_view name = "ConversationMessage";
  static auto fields() {
    return std::tuple{field("id", &T::id, ""), field("role", &T::role, ""),
                      field("content", &T::content, ""), field("at", &T::at, 0.0)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::ConversationSnapshot> {
  using T = mw::protocol::ConversationSnapshot;
  static constexpr std::string_view name = "ConversationSnapshot";
  static auto fields() {
    return std::tuple{field("threadId", &T::thread_id, ""),
                      field("messages", &T::messages, std::vector<mw::protocol::ConversationMessage>{})};
  }
};

template <>
struct mw::json::Describe<mw::protocol::ConversationAppend> {
  using T = mw::protocol::ConversationAppend;
  static constexpr std::string_view name = "ConversationAppend";
  static auto fields() { return std::tuple{field("role", &T::role), field("content", &T::content)}; }
};

template <>
struct mw::json::Describe<mw::protocol::WorkspaceRequest> {
  using T = mw::protocol::WorkspaceRequest;
  static constexpr std::string_view name = "WorkspaceRequest";
  static auto fields() {
    return std::tuple{field("requestId", &T::request_id), field("action", &T::action),
                      field("workspaceID", &T::workspace_id)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::WorkspaceEntry> {
  using T = mw::protocol::WorkspaceEntry;
  static constexpr std::string_view name = "WorkspaceEntry";
  static auto fields() {
    return std::tuple{field("id", &T::id), field("name", &T::name),
                      field("folders", &T::folders), field("updatedAt", &T::updated_at)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::WorkspaceState> {
  using T = mw::protocol::WorkspaceState;
  static constexpr std::string_view name = "WorkspaceState";
  static auto fields() {
    return std::tuple{field("activeWorkspaceID", &T::active_workspace_id),
                      field("lastUsedWorkspaceID", &T::last_used_workspace_id),
                      field("workspaces", &T::workspaces)};
  }
};
