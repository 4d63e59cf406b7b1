// Files from the phone, end to end inside one process: the phone simulator's session sends a
// 256 MiB file in 64 KiB chunks through a sealed loopback session of the phone connection, and
// the main loop's file handlers write it to disk and answer with their acks. Beside it, a plain
// copy of the same file in 64 KiB pieces. Prints both rates and the ratio (goal at least 0.30),
// for the PC side on the program's 3 runtime threads and on 1.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "loopback_session.hpp"
#include "ratio_reporter.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "mw/app/main_loop.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::size_t kFileSize = std::size_t{256} << 20;
constexpr std::size_t kPiece = 64 * 1024;

// The source file, made once, and a folder for what each run writes.
struct Scratch {
  fs::path dir;
  fs::path source;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "mw-bench-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    source = dir / "source.bin";
    std::vector<std::uint64_t> block(kPiece / 8);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    std::FILE* f = std::fopen(source.c_str(), "wb");
    for (std::size_t done = 0; done < kFileSize; done += kPiece) {
      for (auto& w : block) {  // xorshift: incompressible, cheap to make
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
      }
      std::fwrite(block.data(), 1, kPiece, f);
    }
    std::fclose(f);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// Whether two files hold the same bytes.
bool same_content(const fs::path& a, const fs::path& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> x(kPiece), y(kPiece);
  while (same) {
    const std::size_t n = std::fread(x.data(), 1, x.size(), fa);
    same = std::fread(y.data(), 1, y.size(), fb) == n && std::equal(x.begin(), x.begin() + n, y.begin());
    if (n == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

void BM_PlainCopy(benchmark::State& state) {
  const Scratch& s = scratch();
  const fs::path target = s.dir / "copy.bin";
  std::vector<char> buffer(kPiece);
  for (auto _ : state) {
    const int in = ::open(s.source.c_str(), O_RDONLY);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ssize_t n = 0;
    while ((n = ::read(in, buffer.data(), buffer.size())) > 0) {
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) state.SkipWithError("write failed");
    }
    ::close(in);
    ::close(out);
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PlainCopy)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first word on how the run ended, from whichever thread has it first.
class Outcome {
 public:
  void set(std::string what) {
    if (!told_.exchange(true)) promise_.set_value(std::move(what));
  }
  std::string wait(std::chrono::seconds limit) {
    auto future = promise_.get_future();
    return future.wait_for(limit) == std::future_status::ready ? future.get() : "timed out";
  }

 private:
  std::atomic<bool> told_{false};
  std::promise<std::string> promise_;
};

// The main loop's part: every event through the routing table, one at a time.
asio::awaitable<void> dispatch_events(mw::app::MainLoop& loop) {
  for (;;) {
    // An ordered subscription: nothing but media can be lost on the way, so no lag to report.
    auto event = co_await loop.events.recv();
    if (!event) co_return;
    mw::app::dispatch_network_event(loop, *event);
  }
}

// One run: a fresh connection, session and main loop; the phone's outcome line for its file.
std::string send_one_file(const fs::path& source, const fs::path& folder, int pc_threads) {
  using namespace mw;
  Outcome outcome;
  phone_sim::SimContext phone;
  phone.options.script = *phone_sim::parse_script("file:" + source.string());
  phone.out = [&outcome](const std::string& line) {
    const std::string step = "state: file sim-file-1: ";
    if (!line.starts_with(step)) return;
    const std::string what = line.substr(step.size());
    if (what.starts_with("offered") || what.starts_with("sent") || what.starts_with("completed")) return;
    outcome.set(what);
  };
  app::MainLoop loop;
  loop.files.receiver.folder = folder;
  loop.app.output = {[](std::string_view) {}, [](std::string_view) {}};
  // Declared after the loop and the phone: its tasks refer to both until it is gone.
  bench::LoopbackSession session(phone, pc_threads);
  app::attach_network(loop, session.handle, session.handle.events.subscribe_ordered());
  boost::asio::co_spawn(session.pc_io(), dispatch_events(loop), boost::asio::detached);
  session.start();
  const std::string what = outcome.wait(std::chrono::seconds(120));
  session.stop();
  return what;
}

void BM_PhoneToReceivedFile(benchmark::State& state) {
  const Scratch& s = scratch();
  const fs::path folder = s.dir / "received";
  for (auto _ : state) {
    const std::string outcome = send_one_file(s.source, folder, static_cast<int>(state.range(0)));
    state.PauseTiming();
    const fs::path saved = folder / "source.bin";
    std::error_code ec;
    if (outcome != "saved" || !same_content(s.source, saved))
      state.SkipWithError(("the file did not arrive whole: " + outcome).c_str());
    fs::remove_all(folder, ec);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
// The PC side on 3 runtime threads, as the program runs it, and on 1: the difference is what
// handing each chunk from thread to thread costs.
BENCHMARK(BM_PhoneToReceivedFile)->ArgName("pc_threads")->Arg(3)->Arg(1)->Iterations(3)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  for (const char* threads : {"3", "1"}) {
    const std::string label = std::string("phone to received file (PC on ") + threads + " thread(s))";
    mw::bench::print_rates(reporter.rate, label.c_str(),
                           std::string("BM_PhoneToReceivedFile/pc_threads:") + threads + "/iterations:3/real_time",
                           "plain copy", "BM_PlainCopy/iterations:3/real_time", "received/copy", 0.30);
  }
  return 0;
}
