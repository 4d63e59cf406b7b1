// Plain text of PDF and DOCX documents. Each answer is the text or one short failure text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace mw::agent_tools {

inline constexpr std::size_t kDocumentSizeLimit = 33554432;  // 32 MiB, itself still accepted

// The document in an open file (read from its current position), or at a path.
std::expected<std::string, std::string> read_pdf_text(int fd);
std::expected<std::string, std::string> read_pdf_text(const std::string& path);
std::expected<std::string, std::string> read_pdf_bytes(std::string_view bytes);
std::expected<std::string, std::string> read_docx_text(int fd);
std::expected<std::string, std::string> read_docx_text(const std::string& path);

// The text of a word-processing document's main XML part: text runs, paragraph ends, tabs and
// breaks, found by their opening bytes (the XML is not parsed).
std::string docx_xml_text(std::string_view xml);
// The text of one run with the five named entities and numeric references decoded.
std::string decode_xml_entities(std::string_view run);

}  // namespace mw::agent_tools
