// update-server: the manifest, a package and its detached Ed25519 signature on 127.0.0.1.
//
//   update-server --port N --key SIGNING.pem --package-bytes N --version TEXT --log FILE
//                 [--tls CERT.pem KEY.pem] [--other-key OTHER.pem] [--misbehave MODE]
//
// Paths: /downloads/windows/manifest.json, /p.msi, /p.sig, /elsewhere (a second package path
// that redirects lead to). The package is N bytes of a fixed pattern. Every request is logged
// as "METHOD PATH" on its own line. Misbehaviours:
//   other-key       the signature is made with --other-key
//   sig63, sig65    the signature is one byte short or long
//   truncate        the package is served without its last byte (the signature is of all)
//   flip            one byte of the served package is changed
//   404             the package answers 404
//   redirect        the package redirects (302) to another host (http://example.invalid/p.msi)
//   redirect-local  the package redirects (302) to /elsewhere on this server, which serves it
//   slow            the package comes a byte a second
//   oversized       the package body is 256 MiB and 1 byte (the signature is of the package)
//   bad-manifest    the manifest is not JSON
//   version-path    the manifest's version is "1.0.23/../../x"
//   version-control the manifest's version holds a bell character
//   userinfo        the package URL is http://127.0.0.1:80@example.invalid/p.msi
// It prints "listening" on standard output once it accepts connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace {

struct Options {
  int port = 8443;
  std::string key, other_key, cert, cert_key, version = "1.0.23", log, misbehave;
  std::size_t package_bytes = 4096;
};

Options g_options;
std::string g_package, g_signature;
std::mutex g_log_lock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "update-server: %s\n", why.c_str());
  std::exit(2);
}

std::string sign(const std::string& message, const std::string& pem_file) {
  FILE* f = std::fopen(pem_file.c_str(), "r");
  if (!f) die("cannot read " + pem_file);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!key) die("not a private key: " + pem_file);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    die("signing failed");
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return sig;
}

// One connection, plain or TLS.
struct Conn {
  int fd;
  SSL* ssl = nullptr;
  bool write(std::string_view b) {
    while (!b.empty()) {
      const int n = ssl ? SSL_write(ssl, b.data(), static_cast<int>(b.size()))
                        : static_cast<int>(::send(fd, b.data(), b.size(), MSG_NOSIGNAL));
      if (n <= 0) return false;
      b.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  int read(char* buf, int size) { return ssl ? SSL_read(ssl, buf, size) : static_cast<int>(::read(fd, buf, size)); }
};

std::string head(int status, std::size_t length, const std::string& extra = "") {
  return fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n", status, length, extra);
}

std::string base_url() {
  return fmt::format("{}://127.0.0.1:{}", g_options.cert.empty() ? "http" : "https", g_options.port);
}

std::string manifest() {
  const std::string& m = g_options.misbehave;
  if (m == "bad-manifest") return "this is not a manifest";
  std::string version = g_options.version;
  if (m == "version-path") version = "1.0.23/../../x";
  if (m == "version-control") version = "1.0.23\\u0007";
  const std::string msi = m == "userinfo" ? "http://127.0.0.1:80@example.invalid/p.msi" : base_url() + "/p.msi";
  return fmt::format(R"({{"version":"{}","msi":"{}","sig":"{}/p.sig","notes":"Test build."}})", version, msi,
                     base_url());
}

void serve_package(Conn& c) {
  const std::string& m = g_options.misbehave;
  std::string body = g_package;
  if (m == "truncate") body.pop_back();
  if (m == "flip") body[body.size() / 2] ^= 1;
  if (m == "slow") {
    c.write(head(200, body.size()));
    for (char ch : body) {
      if (!c.write(std::string_view(&ch, 1))) return;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return;
  }
  if (m == "oversized") {
    const std::size_t total = 268'435'456 + 1;
    if (!c.write(head(200, total))) return;
    std::string chunk(1 << 20, 'x');
    for (std::size_t sent = 0; sent < total;) {
      const std::size_t n = std::min(chunk.size(), total - sent);
      if (!c.write(std::string_view(chunk).substr(0, n))) return;
      sent += n;
    }
    return;
  }
  c.write(head(200, body.size()) + body);
}

void handle(Conn c) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const int n = c.read(buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const std::string line = request.substr(0, request.find("\r\n"));
  const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  const std::string path = sp1 == std::string::npos || sp2 <= sp1 ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    std::lock_guard guard(g_log_lock);
    std::ofstream(g_options.log, std::ios::app) << line.substr(0, sp1) << " " << path << "\n";
  }
  const std::string& m = g_options.misbehave;
  if (path == "/downloads/windows/manifest.json") {
    const std::string body = manifest();
    c.write(head(200, body.size()) + body);
  } else if (path == "/p.msi" && m == "404") {
    c.write(head(404, 9) + "not found");
  } else if (path == "/p.msi" && m == "redirect") {
    c.write(head(302, 0, "Location: http://example.invalid/p.msi\r\n"));
  } else if (path == "/p.msi" && m == "redirect-local") {
    c.write(head(302, 0, "Location: /elsewhere\r\n"));
  } else if (path == "/p.msi" || path == "/elsewhere") {
    serve_package(c);
  } else if (path == "/p.sig") {
    std::string sig = m == "other-key" ? sign(g_package, g_options.other_key) : g_signature;
    if (m == "sig63") sig.pop_back();
    if (m == "sig65") sig.push_back('\0');
    c.write(head(200, sig.size()) + sig);
  } else {
    c.write(head(404, 9) + "not found");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto next = [&]() -> std::string {
      if (i + 1 >= a.size()) die("a value must follow " + a[i]);
      return a[++i];
    };
    if (a[i] == "--port") g_options.port = std::atoi(next().c_str());
    else if (a[i] == "--key") g_options.key = next();
    else if (a[i] == "--other-key") g_options.other_key = next();
    else if (a[i] == "--package-bytes") g_options.package_bytes = std::strtoull(next().c_str(), nullptr, 10);
    else if (a[i] == "--version") g_options.version = next();
    else if (a[i] == "--log") g_options.log = next();
    else if (a[i] == "--misbehave") g_options.misbehave = next();
    else if (a[i] == "--tls") {
      g_options.cert = next();
      g_options.cert_key = next();
    } else die("unknown argument " + a[i]);
  }
  if (g_options.key.empty() || g_options.log.empty()) die("--key and --log are required");
  g_package.resize(g_options.package_bytes);
  for (std::size_t i = 0; i < g_package.size(); ++i) g_package[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  g_signature = sign(g_package, g_options.key);

  SSL_CTX* tls = nullptr;
  if (!g_options.cert.empty()) {
    tls = SSL_CTX_new(TLS_server_method());
    if (!tls || SSL_CTX_use_certificate_chain_file(tls, g_options.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, g_options.cert_key.c_str(), SSL_FILETYPE_PEM) != 1)
      die("cannot load the certificate");
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(g_options.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
    die(fmt::format("cannot listen on 127.0.0.1:{}", g_options.port));
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::thread([c, tls] {
      Conn conn{c};
      if (tls) {
        conn.ssl = SSL_new(tls);
        SSL_set_fd(conn.ssl, c);
        if (SSL_accept(conn.ssl) == 1) handle(conn);
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
      } else {
        handle(conn);
      }
      ::close(c);
    }).detach();
  }
}
