// File transfer, clipboard and text command messages, and the text transform that the text
// commands name.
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

#include "mw/base/bytes.hpp"
#include "mw/base/json.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::protocol {

// Kind 15, phone to PC: a file about to arrive in FileChunk frames.
struct FileOffer {
  std::string id;
  std::string name;  // as the phone offers it; not a path to trust
  std::int64_t size = 0;
  bool operator==(const FileOffer&) const = default;
};

// Kind 17, phone to PC: every chunk of the transfer has been sent.
struct FileComplete {
  std::string id;
  bool operator==(const FileComplete&) const = default;
};

enum class FileAckStatus : std::uint8_t { Progress, Saved, Error };

// Kind 18, PC to phone.
struct FileAck {
  std::string id;
  FileAckStatus status{};
  std::int64_t received_bytes = 0;
  std::optional<std::string> path;
  bool operator==(const FileAck&) const = default;
};

// Kinds 19 (both ways) and 46 (PC to phone).
struct Clipboard {
  std::string text;
  bool operator==(const Clipboard&) const = default;
};

enum class TextCommandKind : std::uint8_t {
  Uppercase,
  Lowercase,
  Capitalize,
  TrimWhitespace,
  StripNewlines,
  BulletList,
};

// Kind 20, phone to PC: rewrite the PC's selected text.
struct TextCommandMessage {
  TextCommandKind command{};
  bool operator==(const TextCommandMessage&) const = default;
};

std::expected<FileOffer, mw::json::Error> decode_file_offer(std::span<const std::uint8_t> payload);
std::expected<FileComplete, mw::json::Error> decode_file_complete(
    std::span<const std::uint8_t> payload);
std::expected<Clipboard, mw::json::Error> decode_clipboard(std::span<const std::uint8_t> payload);
std::expected<TextCommandMessage, mw::json::Error> decode_text_command(
    std::span<const std::uint8_t> payload);

mw::Bytes encode_file_ack(const FileAck& ack);
// ClipboardSet when the user sends the PC's clipboard, ClipboardSnapshot to answer a request.
mw::Bytes encode_clipboard(FrameKind kind, std::string_view text);

// The rewritten text; never fails. Case mappings are the full Unicode ones of no particular
// language; lines are cut at line feeds and trimmed of Unicode white space.
std::string apply_text_command(TextCommandKind command, std::string_view text);

}  // namespace mw::protocol

template <>
struct mw::json::EnumTexts<mw::protocol::FileAckStatus> {
  using E = mw::protocol::FileAckStatus;
  static constexpr std::array<std::pair<E, std::string_view>, 3> items{{
      {E::Progress, "progress"},
      {E::Saved, "saved"},
      {E::Error, "error"},
  }};
};

template <>
struct mw::json::EnumTexts<mw::protocol::TextCommandKind> {
  using E = mw::protocol::TextCommandKind;
  static constexpr std::array<std::pair<E, std::string_view>, 6> items{{
      {E::Uppercase, "uppercase"},
      {E::Lowercase, "lowercase"},
      {E::Capitalize, "capitalize"},
      {E::TrimWhitespace, "trimWhitespace"},
      {E::StripNewlines, "stripNewlines"},
      {E::BulletList, "bulletList"},
  }};
};

template <>
struct mw::json::Describe<mw::protocol::FileOffer> {
  using T = mw::protocol::FileOffer;
  static constexpr std::string_view name = "FileOffer";
  static auto fields() {
    return std::tuple{field("id", &T::id), field("name", &T::name), field("size", &T::size)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::FileComplete> {
  using T = mw::protocol::FileComplete;
  static constexpr std::string_view name = "FileComplete";
  static auto fields() { return std::tuple{field("id", &T::id)}; }
};

template <>
struct mw::json::Describe<mw::protocol::FileAck> {
  using T = mw::protocol::FileAck;
  static constexpr std::string_view name = "FileAck";
  static auto fields() {
    return std::tuple{field("id", &T::id), field("status", &T::status),
                      field("receivedBytes", &T::received_bytes), field("path", &T::path)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::Clipboard> {
  using T = mw::protocol::Clipboard;
  static constexpr std::string_view name = "Clipboard";
  static auto fields() { return std::tuple{field("text", &T::text)}; }
};

template <>
struct mw::json::Describe<mw::protocol::TextCommandMessage> {
  using T = mw::protocol::TextCommandMessage;
  static constexpr std::string_view name = "TextCommandMessage";
  static auto fields() { return std::tuple{field("command", &T::command)}; }
};
