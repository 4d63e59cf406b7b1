// The update package's signature check beside `sha256sum` of the same 50 MB file, in the same
// run (goal: verifying takes at most 1.5 times as long), and the peak memory of one download
// and verification from a loopback HTTP server above what the process held before it (goal:
// below 1.2 times the package).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "features/update.hpp"
#include "ratio_reporter.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace update = mw::app::update;

constexpr std::size_t kPackageSize = 50'000'000;

struct Fixture {
  fs::path dir;
  fs::path file;
  std::vector<std::uint8_t> package;
  std::vector<std::uint8_t> signature = std::vector<std::uint8_t>(crypto_sign_BYTES);
  update::UpdateKey key{};

  Fixture() {
    if (sodium_init() < 0) std::abort();
    std::string pattern = (fs::temp_directory_path() / "mw-bench-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    file = dir / "package.msi";
    package.resize(kPackageSize);
    randombytes_buf(package.data(), package.size());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                static_cast<std::streamsize>(package.size()));
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_keypair(key.data(), secret.data());
    crypto_sign_detached(signature.data(), nullptr, package.data(), package.size(), secret.data());
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_VerifyPackage(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!update::signature_valid(f.package, f.signature, f.key)) state.SkipWithError("refused");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}
BENCHMARK(BM_VerifyPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string path = f.file.string();
  for (auto _ : state) {
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("sha256sum"), const_cast<char*>(path.c_str()), nullptr};
    const int rc = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || status != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// A kilobyte figure of /proc/self/status ("VmRSS", "VmHWM").
long status_kib(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

// Serves the package at /p.msi and the signature at /p.sig on 127.0.0.1, one request per
// connection; the port.
std::uint16_t serve(const Fixture& f) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();
  std::thread([listener, &f] {
    for (;;) {
      const int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const bool sig = request.starts_with("GET /p.sig ");
      const auto& body = sig ? f.signature : f.package;
      const std::string head =
          fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", body.size());
      (void)!::write(c, head.data(), head.size());
      for (std::size_t done = 0; done < body.size();) {
        const ssize_t n = ::write(c, body.data() + done, body.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }).detach();
  return ntohs(addr.sin_port);
}

void measure_download_memory() {
  Fixture& f = fixture();
  const std::uint16_t port = serve(f);
  update::Manifest manifest{"1.0.23", fmt::format("http://127.0.0.1:{}/p.msi", port),
                            fmt::format("http://127.0.0.1:{}/p.sig", port), std::nullopt};
  const update::Fetch fetch = [](std::string_view url) { return update::fetch_url(url, {}); };
  const long idle = status_kib("VmRSS");
  // Writing 5 resets the peak to the present size (Linux 4.0 and later).
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto staged = update::download_and_verify_update(manifest, f.dir / "staged", f.key, fetch);
  const long peak = status_kib("VmHWM");
  if (!staged) {
    std::printf("download and verification failed: %s\n", staged.error().c_str());
    return;
  }
  const double above = static_cast<double>(peak - idle) * 1024.0;
  std::printf("download and verification of %zu bytes: peak %.1f MB above idle, %.2f x the package (goal below 1.20)\n",
              kPackageSize, above / 1e6, above / static_cast<double>(kPackageSize));
}

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  (void)fixture();
  measure_download_memory();
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  auto verify = reporter.time.find("BM_VerifyPackage/real_time");
  auto sha = reporter.time.find("BM_Sha256sum/real_time");
  if (verify != reporter.time.end() && sha != reporter.time.end() && sha->second > 0)
    std::printf("verify %.1f ms, sha256sum %.1f ms, ratio verify/sha256sum: %.2f (goal at most 1.50)\n",
                verify->second, sha->second, verify->second / sha->second);
  return 0;
}
