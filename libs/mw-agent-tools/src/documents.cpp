#include "mw/agent_tools/documents.hpp"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

#include <poppler/Error.h>
#include <poppler/GfxState.h>
#include <poppler/GlobalParams.h>
#include <poppler/OutputDev.h>
#include <poppler/PDFDoc.h>
#include <poppler/Stream.h>

#include "mw/agent_tools/host.hpp"
#include "mw/agent_tools/roots.hpp"
#include "mw/base/text.hpp"
#include "tools.hpp"

namespace mw::agent_tools {
namespace {

void silence(ErrorCategory, Goffset, const char*) {}

void init_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(&silence);
  });
}

// Lays the characters that a page's text operations show out as plain text: a newline where
// the baseline jumps, a blank where a word starts clearly right of the last character's end.
class TextAssembler final : public OutputDev {
 public:
  std::string text;
  bool full() const { return text.size() > kTextLimit; }

  bool upsideDown() override { return false; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return false; }

  void startPage(int, GfxState* state, XRef*) override { page_height_ = state->getPageHeight(); }
  void beginString(GfxState*, const GooString*) override { word_start_ = true; }

  void drawChar(GfxState* state, double x, double y, double dx, double dy, double, double, CharCode, int,
                const Unicode* u, int u_len) override {
    if (full()) return;
    const double* tm = state->getTextMat();
    const double* ctm = state->getCTM();
    const double a = tm[0] * ctm[0] + tm[1] * ctm[2];
    const double b = tm[0] * ctm[1] + tm[1] * ctm[3];
    const double c = tm[2] * ctm[0] + tm[3] * ctm[2];
    const double d = tm[2] * ctm[1] + tm[3] * ctm[3];
    const double fs = state->getFontSize();
    double e = 0, f = 0, end_x = 0, end_y = 0;
    state->transform(x, y, &e, &f);
    state->transform(x + dx, y + dy, &end_x, &end_y);
    const double px = e;
    const double py = page_height_ - f;
    const double vx = a * fs + c * fs;
    const double vy = b * fs + d * fs;
    const double s = std::sqrt(vx * vy);  // not a number when negative: no test below fires
    if (word_start_) {
      if (std::fabs(py - last_y_) > 1.5 * s) text += '\n';
      if (px < last_end_ && std::fabs(py - last_y_) > 0.5 * s) text += '\n';
      if (px > last_end_ + 0.1 * s) text += ' ';
    }
    for (int i = 0; i < u_len; ++i) append_utf8(text, static_cast<char32_t>(u[i]));
    word_start_ = false;
    last_y_ = py;
    last_end_ = px + std::hypot(end_x - e, end_y - f);
  }

 private:
  double page_height_ = 0;
  double last_end_ = 100000.0;
  double last_y_ = 0.0;
  bool word_start_ = false;
};

std::expected<std::string, std::string> read_fd_limited(int fd, std::size_t limit, std::string_view too_large,
                                                        std::string_view unreadable) {
  auto bytes = detail::read_at_most(fd, limit + 1);
  if (!bytes) return std::unexpected(std::string(unreadable));
  if (bytes->size() > limit) return std::unexpected(std::string(too_large));
  return std::move(*bytes);
}

std::optional<char32_t> numeric_reference(std::string_view name) {
  int base = 10;
  if (name.starts_with("#x")) {
    base = 16;
    name.remove_prefix(2);
  } else {
    name.remove_prefix(1);
  }
  if (name.starts_with("+")) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value, base);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

std::expected<std::string, std::string> read_pdf_bytes(std::string_view bytes) {
  init_poppler();
  std::string buffer(bytes);  // the stream reads from memory the document does not own
  auto* stream = new MemStream(buffer.data(), 0, static_cast<Goffset>(buffer.size()), Object(objNull));
  PDFDoc doc(stream);
  if (!doc.isOk() || doc.isEncrypted()) return std::unexpected(std::string("could not read this PDF"));
  TextAssembler assembler;
  for (int page = 1; page <= doc.getNumPages() && !assembler.full(); ++page)
    doc.displayPage(&assembler, page, 72, 72, 0, true, false, false);
  return std::move(assembler.text);
}

std::expected<std::string, std::string> read_pdf_text(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::string("could not read file"));
  if (static_cast<std::uint64_t>(st.st_size) > kDocumentSizeLimit)
    return std::unexpected(std::string("PDF is too large to read"));
  auto bytes = read_fd_limited(fd, kDocumentSizeLimit, "PDF is too large to read", "could not read this PDF");
  if (!bytes) return std::unexpected(bytes.error());
  return read_pdf_bytes(*bytes);
}

// A named document opens read-only, never as a terminal, without waiting on a FIFO and not
// inherited; Windows' C runtime has only the last of those flags, as O_NOINHERIT.
#if defined(_WIN32)
constexpr int kOpenDocument = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
constexpr int kOpenDocument = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
#endif

std::expected<std::string, std::string> read_pdf_text(const std::string& path) {
  Fd fd(::open(path.c_str(), kOpenDocument));
  if (!fd) return std::unexpected(std::string("could not read file"));
  return read_pdf_text(fd.get());
}

std::expected<std::string, std::string> read_docx_text(int fd) {
  static const std::string kCannot = "cannot read this document";
  static const std::string kTooLarge = "this document is too large to read";
  // libzip closes the descriptor it is given: it gets a copy of its own.
#if defined(_WIN32)
  const int own = ::_dup(fd);
#else
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
#endif
  if (own < 0) return std::unexpected(std::string("could not read file"));
  int error = 0;
  zip_t* archive = ::zip_fdopen(own, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive) {
    ::close(own);
    return std::unexpected(kCannot);
  }
  const std::unique_ptr<zip_t, void (*)(zip_t*)> closer(archive, [](zip_t* z) { ::zip_discard(z); });
  const zip_int64_t index = ::zip_name_locate(archive, "word/document.xml", ZIP_FL_ENC_RAW);
  if (index < 0) return std::unexpected(kCannot);
  zip_stat_t st;
  zip_stat_init(&st);
  if (::zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::unexpected(kCannot);
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return std::unexpected(kCannot);
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !::zip_compression_method_supported(st.comp_method, 0))
    return std::unexpected(kCannot);
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kDocumentSizeLimit) return std::unexpected(kTooLarge);
  zip_file_t* file = ::zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (!file) return std::unexpected(kCannot);
  // Inflation stops one byte past the limit whatever the headers claimed.
  std::string xml;
  xml.resize(std::min<std::size_t>((st.valid & ZIP_STAT_SIZE) ? st.size + 1 : 65536, kDocumentSizeLimit + 1));
  std::size_t have = 0;
  bool failed = false;
  while (have < kDocumentSizeLimit + 1) {
    if (have == xml.size()) xml.resize(std::min(kDocumentSizeLimit + 1, xml.size() * 2));
    const zip_int64_t n = ::zip_fread(file, xml.data() + have, xml.size() - have);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::zip_fclose(file);
  if (failed) return std::unexpected(kCannot);
  if (have > kDocumentSizeLimit) return std::unexpected(kTooLarge);
  xml.resize(have);
  if (!is_valid_utf8(xml)) return std::unexpected(kCannot);
  return docx_xml_text(xml);
}

std::expected<std::string, std::string> read_docx_text(const std::string& path) {
  Fd fd(::open(path.c_str(), kOpenDocument));
  if (!fd) return std::unexpected(std::string("could not read file"));
  return read_docx_text(fd.get());
}

std::string decode_xml_entities(std::string_view run) {
  std::string out;
  std::size_t at = 0;
  while (at < run.size()) {
    const std::size_t amp = run.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(run.substr(at));
      break;
    }
    out.append(run.substr(at, amp - at));
    const std::size_t semi = run.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      out.append(run.substr(amp));
      break;
    }
    const std::string_view name = run.substr(amp + 1, semi - amp - 1);
    std::optional<char32_t> c;
    if (name == "lt") c = U'<';
    else if (name == "gt") c = U'>';
    else if (name == "amp") c = U'&';
    else if (name == "quot") c = U'"';
    else if (name == "apos") c = U'\'';
    else if (name.starts_with("#")) c = numeric_reference(name);
    if (c) {
      append_utf8(out, *c);
      at = semi + 1;
    } else {
      out += '&';
      at = amp + 1;
    }
  }
  return out;
}

std::string docx_xml_text(std::string_view xml) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t lt = xml.find('<', at);
    if (lt == std::string_view::npos) break;
    const std::string_view rest = xml.substr(lt);
    if (rest.starts_with("<w:t>") || rest.starts_with("<w:t ")) {
      const std::size_t gt = xml.find('>', lt);
      const std::size_t close = xml.find("</w:t>", lt);
      if (gt != std::string_view::npos && close != std::string_view::npos) {
        if (gt < close) out += decode_xml_entities(xml.substr(gt + 1, close - gt - 1));
        at = close + 6;
        continue;
      }
    } else if (rest.size() >= 6 && rest.starts_with("</w:p>")) {
      out += '\n';
      at = lt + 6;
      continue;
    } else if (rest.size() >= 6 && rest.starts_with("<w:tab")) {
      out += '\t';
      const std::size_t gt = xml.find('>', lt);
      if (gt == std::string_view::npos) break;
      at = gt + 1;
      continue;
    } else if (rest.size() >= 5 && rest.starts_with("<w:br")) {
      out += '\n';
      const std::size_t gt = xml.find('>', lt);
      if (gt == std::string_view::npos) break;
      at = gt + 1;
      continue;
    }
    const std::size_t gt = xml.find('>', lt);
    if (gt == std::string_view::npos) break;
    at = gt + 1;
  }
  return out;
}

}  // namespace mw::agent_tools
