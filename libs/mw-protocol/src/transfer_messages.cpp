#include "mw/protocol/transfer_messages.hpp"

#include <vector>

#include "json_body.hpp"
#include "mw/base/text.hpp"

namespace mw::protocol {

std::expected<FileOffer, mw::json::Error> decode_file_offer(std::span<const std::uint8_t> payload) {
  return detail::read_record<FileOffer>(payload);
}

std::expected<FileComplete, mw::json::Error> decode_file_complete(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<FileComplete>(payload);
}

std::expected<Clipboard, mw::json::Error> decode_clipboard(std::span<const std::uint8_t> payload) {
  return detail::read_record<Clipboard>(payload);
}

std::expected<TextCommandMessage, mw::json::Error> decode_text_command(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<TextCommandMessage>(payload);
}

mw::Bytes encode_file_ack(const FileAck& ack) {
  return detail::frame_record(FrameKind::FileAck, ack);
}

mw::Bytes encode_clipboard(FrameKind kind, std::string_view text) {
  return detail::frame_record(kind, Clipboard{std::string(text)});
}

namespace {

// The last code point of `out`, which is well-formed UTF-8 (or 0 when it is empty).
char32_t last_code_point(const std::string& out) {
  std::size_t i = out.size();
  while (i > 0 && (static_cast<unsigned char>(out[i - 1]) & 0xC0) == 0x80) --i;
  if (i == 0) return 0;
  return mw::decode_utf8(out, i - 1).code_point;
}

// Words start after anything but a letter or a digit; a quote right after a letter stays
// inside the word, a quote that opens a word leaves its first letter to be capitalised.
std::string capitalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool word_start = true;
  for (std::size_t i = 0; i < text.size();) {
    const mw::Utf8Step step = mw::decode_utf8(text, i);
    const char32_t c = step.code_point;
    i += step.length;
    if (mw::is_alphabetic(c)) {
      if (word_start) {
        mw::append_upper(out, c);
      } else {
        mw::append_lower(out, c);
      }
      word_start = false;
    } else if (mw::is_numeric(c)) {
      mw::append_utf8(out, c);
      word_start = false;
    } else if (c == U'\'' || c == U'\u2019') {
      const bool after_letter = !out.empty() && mw::is_alphabetic(last_code_point(out));
      mw::append_utf8(out, c);
      word_start = !after_letter;
    } else {
      mw::append_utf8(out, c);
      word_start = true;
    }
  }
  return out;
}

// Lines cut at line feeds (a carriage return before one is trimmed away with the rest of the
// white space), trimmed, empty ones dropped.
std::vector<std::string_view> non_empty_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = mw::trim_white_space(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string join_lines(std::string_view text, std::string_view prefix, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const std::string_view line : non_empty_lines(text)) {
    if (!first) out.append(separator);
    first = false;
    out.append(prefix);
    out.append(line);
  }
  return out;
}

}  // namespace

std::string apply_text_command(TextCommandKind command, std::string_view text) {
  switch (command) {
    case TextCommandKind::Uppercase: return mw::to_upper(text);
    case TextCommandKind::Lowercase: return mw::to_lower(text);
    case TextCommandKind::Capitalize: return capitalize(text);
    case TextCommandKind::TrimWhitespace: return std::string(mw::trim_white_space(text));
    case TextCommandKind::StripNewlines: return join_lines(text, "", " ");
    case TextCommandKind::BulletList: return join_lines(text, "\u2022 ", "\n");
  }
  return std::string(text);
}

}  // namespace mw::protocol
