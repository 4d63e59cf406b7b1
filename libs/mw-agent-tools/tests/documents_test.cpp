// Document text from PDFs drawn with Cairo and DOCX archives written with libzip, including
// damaged and oversized ones.
#include <cairo-pdf.h>
#include <cairo.h>
#include <zip.h>

#include <cstdlib>
#include <fmt/format.h>

#include "mw/agent_tools/documents.hpp"
#include "mw/agent_tools/tools_fixture.hpp"

namespace mw::agent_tools::test {
namespace {

class Documents : public ToolsTest {
 protected:
  // A DOCX-like archive holding `entries` (name, content), deflated.
  fs::path make_zip(std::string_view name, const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path path = shared_ / name;
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    for (const auto& [entry, content] : entries) {
      auto* copy = static_cast<char*>(std::malloc(content.size() + 1));
      std::memcpy(copy, content.data(), content.size());
      zip_source_t* source = zip_source_buffer(z, copy, content.size(), 1);
      const auto index = zip_file_add(z, entry.c_str(), source, ZIP_FL_OVERWRITE);
      zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    EXPECT_EQ(zip_close(z), 0);
    return path;
  }
  // Rewrites a 32-bit field of every local and central header of the archive.
  static void patch_headers(const fs::path& path, int local_offset, int central_offset, std::uint32_t value) {
    std::string bytes = read_text(path);
    for (auto [signature, offset] : {std::pair{std::string("PK\x03\x04", 4), local_offset},
                                     std::pair{std::string("PK\x01\x02", 4), central_offset}}) {
      for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
      }
    }
    write_text(path, bytes);
  }
  static std::string document(std::string_view body) {
    return fmt::format(R"(<?xml version="1.0"?><w:document><w:body>{}</w:body></w:document>)", body);
  }
  ToolResult read_document(const fs::path& p) { return call("readDocument", path_args(p.string())); }
};

TEST_F(Documents, DocxTextRunsParagraphsTabsAndEntities) {
  const auto r = read_document(make_zip(
      "a.docx", {{"word/document.xml",
                  document("<w:p><w:r><w:t>One</w:t></w:r></w:p><w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/>"
                           "<w:tab w:val=\"right\"/></w:tabs></w:pPr><w:r><w:t xml:space=\"preserve\">"
                           "&lt;&gt;&amp;&#169;&#x1F600;&nbsp;&#xD800;&#X41;&#+65;&amp</w:t><w:br/><w:t></w:t>"
                           "<w:t>Two</w:t></w:r></w:p>")},
                 {"word/styles.xml", "<w:t>not this</w:t>"}}));
  EXPECT_EQ(r.output, "One\n\t\t\t<>&\u00a9\U0001F600&nbsp;&#xD800;&#X41;A&amp\nTwo\n");
}

TEST_F(Documents, DocxFailures) {
  const std::string big(33554433, 'a');
  struct Case {
    std::string name;
    fs::path file;
    std::string want;
  };
  const fs::path lying = make_zip("lying.docx", {{"word/document.xml", big}});
  patch_headers(lying, 22, 24, 100);  // claims 100 bytes, inflates to 32 MiB + 1
  const fs::path declared = make_zip("declared.docx", {{"word/document.xml", document("")}});
  patch_headers(declared, 22, 24, 40u << 20);
  const fs::path crc = make_zip("crc.docx", {{"word/document.xml", document("<w:t>x</w:t>")}});
  patch_headers(crc, 14, 16, 0x12345678);
  write_text(shared_ / "notzip.docx", "plain text");
  const std::vector<Case> cases = {
      {"no document part", make_zip("sheet.docx", {{"xl/workbook.xml", "<x/>"}}), "cannot read this document"},
      {"not a zip", shared_ / "notzip.docx", "cannot read this document"},
      {"invalid UTF-8", make_zip("bad.docx", {{"word/document.xml", "<w:t>\xff</w:t>"}}), "cannot read this document"},
      {"over the limit", make_zip("big.docx", {{"word/document.xml", big}}), "this document is too large to read"},
      {"a lying size", lying, "this document is too large to read"},
      {"declared 40 MiB", declared, "this document is too large to read"},
      {"checksum mismatch", crc, "cannot read this document"},
      {"missing", shared_ / "missing.docx", "could not read file"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_document(c.file).error, c.want) << c.name;
  EXPECT_EQ(read_docx_text(make_zip("limit.docx", {{"word/document.xml", std::string(33554432, 'a')}}).string()),
            "");
}

// Draws pages of text with Cairo's PDF surface: each entry is a page of (x, y, text) runs.
void draw_pdf(const fs::path& path, const std::vector<std::vector<std::tuple<double, double, std::string>>>& pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 400, 400);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (const auto& page : pages) {
    for (const auto& [x, y, text] : page) {
      cairo_move_to(cr, x, y);
      cairo_show_text(cr, text.c_str());
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TEST_F(Documents, PdfLinesGapsAndPages) {
  draw_pdf(shared_ / "t.pdf", {{{50, 50, "First"}, {50, 70, "Second"}, {150, 70, "Right"}}, {{50, 50, "Next"}}});
  const auto r = read_document(shared_ / "t.pdf");
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  // A baseline jump of more than one and a half sizes, then a return to the left: two newlines.
  EXPECT_EQ(*r.output, "\n\nFirst\n\nSecond Right\n\nNext");
}

TEST_F(Documents, PdfFailuresAndTheSizeEdge) {
  write_text(shared_ / "junk.pdf", "%PDF-1.4 nothing else");
  EXPECT_EQ(read_document(shared_ / "junk.pdf").error, "could not read this PDF");
  draw_pdf(shared_ / "plain.pdf", {{{50, 50, "Secret"}}});
  const std::string qpdf = fmt::format("qpdf --encrypt user owner 256 -- '{}' '{}' 2>/dev/null",
                                       (shared_ / "plain.pdf").string(), (shared_ / "locked.pdf").string());
  if (std::system(qpdf.c_str()) == 0) {
    EXPECT_EQ(read_document(shared_ / "locked.pdf").error, "could not read this PDF");
  } else {
    ADD_FAILURE() << "qpdf is missing (scripts/setup.sh installs it)";
  }
  // A hand-written PDF padded by an unreferenced stream to exactly the limit, then one byte over.
  for (std::size_t total : {kDocumentSizeLimit, kDocumentSizeLimit + 1}) {
    std::string pdf;
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
      offsets.push_back(pdf.size());
      pdf += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
    };
    const std::string content = "BT /F1 12 Tf 50 300 Td (Edge) Tj ET";
    pdf = "%PDF-1.4\n";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::size_t fixed_tail = 200;  // roughly the xref and trailer; corrected below
    std::size_t pad = total - pdf.size() - fixed_tail;
    for (int pass = 0; pass < 3; ++pass) {
      std::string attempt = pdf;
      std::vector<std::size_t> all = offsets;
      all.push_back(attempt.size());
      attempt += fmt::format("6 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", pad, std::string(pad, ' '));
      const std::size_t xref = attempt.size();
      attempt += "xref\n0 7\n0000000000 65535 f \n";
      for (auto o : all) attempt += fmt::format("{:010} 00000 n \n", o);
      attempt += fmt::format("trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
      if (attempt.size() == total) {
        write_text(shared_ / "edge.pdf", attempt);
        break;
      }
      pad += total - attempt.size();
    }
    ASSERT_EQ(fs::file_size(shared_ / "edge.pdf"), total);
    const auto r = read_document(shared_ / "edge.pdf");
    if (total == kDocumentSizeLimit) EXPECT_EQ(r.output, "\n\nEdge");
    else EXPECT_EQ(r.error, "PDF is too large to read");
  }
}

}  // namespace
}  // namespace mw::agent_tools::test
