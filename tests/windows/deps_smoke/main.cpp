// Links every library of the Windows prefix statically and calls into each one: a broken archive,
// a missing link dependency or an import declaration against a static library fails the link,
// and data left out of the ICU archive that the program needs fails a check here at run time.
#include <curl/curl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <opus/opus.h>
#include <png.h>
#include <qrencode.h>
#include <sodium.h>
#include <turbojpeg.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>
#include <wels/codec_api.h>
#include <zip.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poppler/GlobalParams.h>
#include <poppler/PDFDoc.h>
#include <poppler/Stream.h>

#include <boost/version.hpp>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

int failures = 0;

void report(const char* library, const std::string& detail, bool ok) {
  std::printf("%-14s %s%s\n", library, detail.c_str(), ok ? "" : "  <- FAILED");
  if (!ok) ++failures;
}

std::string sha256_hex(const char* text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text, std::strlen(text), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// A one-page PDF without a cross-reference table: poppler rebuilds it, as it must for many
// real files.
constexpr char kPdf[] =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

void check_icu() {
  UVersionInfo version;
  u_getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);

  UErrorCode err = U_ZERO_ERROR;
  std::string title;
  icu::StringByteSink<std::string> title_sink(&title);
  // Title case needs the word break rules, the one piece of data the archive keeps.
  icu::CaseMap::utf8ToTitle("", 0, nullptr, "hello wide world", title_sink, nullptr, err);
  const bool title_ok = U_SUCCESS(err) && title == "Hello Wide World";

  err = U_ZERO_ERROR;
  std::string nfc;
  icu::StringByteSink<std::string> nfc_sink(&nfc);
  icu::Normalizer2::getNFCInstance(err)->normalizeUTF8(0, "e\xCC\x81", nfc_sink, nullptr, err);
  const bool nfc_ok = U_SUCCESS(err) && nfc == "\xC3\xA9";

  const bool props_ok = u_hasBinaryProperty(0x4E2D, UCHAR_ALPHABETIC) && u_hasBinaryProperty(0x3000, UCHAR_WHITE_SPACE);
  report("ICU", std::string(text) + ", title case " + title + ", NFC " + (nfc_ok ? "ok" : "wrong"),
         title_ok && nfc_ok && props_ok);
}

}  // namespace

int main() {
  report("OpenSSL", std::string(OpenSSL_version(OPENSSL_VERSION)) + ", sha256(abc) " + sha256_hex("abc").substr(0, 16),
         sha256_hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  report("libsodium", sodium_version_string(), sodium_init() >= 0);

  report("Opus", opus_get_version_string(), std::strncmp(opus_get_version_string(), "libopus", 7) == 0);

  const OpenH264Version h264 = WelsGetCodecVersion();
  ISVCEncoder* encoder = nullptr;
  const bool encoder_ok = WelsCreateSVCEncoder(&encoder) == 0 && encoder != nullptr;
  if (encoder) WelsDestroySVCEncoder(encoder);
  report("OpenH264",
         std::to_string(h264.uMajor) + "." + std::to_string(h264.uMinor) + "." + std::to_string(h264.uRevision) +
             ", encoder created",
         encoder_ok);

  tjhandle jpeg = tjInitCompress();
  unsigned char pixels[16 * 16 * 3] = {};
  unsigned char* encoded = nullptr;
  unsigned long encoded_size = 0;
  const bool jpeg_ok =
      jpeg && tjCompress2(jpeg, pixels, 16, 0, 16, TJPF_RGB, &encoded, &encoded_size, TJSAMP_420, 80, 0) == 0;
  tjFree(encoded);
  if (jpeg) tjDestroy(jpeg);
  report("libjpeg-turbo", "16x16 picture compressed to " + std::to_string(encoded_size) + " bytes", jpeg_ok);

  report("libpng", png_get_libver(nullptr), png_access_version_number() >= 10600);

  QRcode* code = QRcode_encodeString("myrtlewave", 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  report("qrencode", std::string(QRcode_APIVersionString()) + (code ? ", " + std::to_string(code->width) + " modules" : ""),
         code != nullptr);
  QRcode_free(code);

  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  report("libzip", zip_libzip_version(), source != nullptr);
  zip_source_free(source);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  report("libcurl", curl_version(), curl->ssl_version != nullptr && (curl->features & CURL_VERSION_SSL));
  curl_global_cleanup();

  FT_Library freetype = nullptr;
  FT_Int major = 0, minor = 0, patch = 0;
  const bool ft_ok = FT_Init_FreeType(&freetype) == 0;
  if (ft_ok) FT_Library_Version(freetype, &major, &minor, &patch);
  report("freetype", std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch), ft_ok);
  if (ft_ok) FT_Done_FreeType(freetype);

  globalParams = std::make_unique<GlobalParams>();
  std::string bytes(kPdf);
  PDFDoc doc(new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull)));
  report("poppler", "in-memory document: " + std::to_string(doc.isOk() ? doc.getNumPages() : -1) + " page",
         doc.isOk() && doc.getNumPages() == 1);

  check_icu();

  report("Boost", BOOST_LIB_VERSION, true);

  if (failures == 0) std::printf("every library answered\n");
  return failures == 0 ? 0 : 1;
}
