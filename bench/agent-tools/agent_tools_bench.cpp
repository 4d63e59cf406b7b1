// The assistant's heavy tools against the usual command-line tools, warm cache, in one run:
// searchFiles over a generated 200 MB tree of UTF-8 text against `grep -r -i -F -n` of the same
// query (goal: at most 3 times grep's time), and the text of a generated 100-page PDF against
// `pdftotext` (goal: at most its time).
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <stdlib.h>

#include "ratio_reporter.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "mw/agent_tools/documents.hpp"
#include "mw/agent_tools/host.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTreeBytes = 200u << 20;
constexpr std::size_t kFileBytes = 256u << 10;  // under the 2 MiB search limit
constexpr std::string_view kQuery = "Zanzibar Harbour";

struct Scratch {
  fs::path dir;
  fs::path tree;
  fs::path pdf;
  Scratch() {
    std::string templ = (fs::temp_directory_path() / "mw-bench-tools-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    dir = templ;
    tree = dir / "tree";
    make_tree();
    pdf = dir / "doc.pdf";
    make_pdf();
    // No folder of the tree is protected: the personal folder is elsewhere.
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("USERPROFILE", (dir / "home").c_str(), 1);
  }
  ~Scratch() { fs::remove_all(dir); }

  // Text of words, some with accents, in lines of about 60 bytes; the query shows up in about
  // 150 lines of the whole tree, in mixed case.
  void make_tree() {
    static const char* const words[] = {"harbour", "ship", "caf\u00e9", "na\u00efve", "river", "Zambezi", "tide",
                                        "Stra\u00dfe", "lighthouse", "cargo", "quay", "sail", "\u00e9t\u00e9"};
    std::mt19937 rng(7);
    std::size_t written = 0;
    int n = 0;
    while (written < kTreeBytes) {
      const fs::path file = tree / fmt::format("d{}", n % 20) / fmt::format("e{}", (n / 20) % 8) / fmt::format("f{}.txt", n);
      fs::create_directories(file.parent_path());
      std::string text;
      while (text.size() < kFileBytes) {
        std::string line;
        while (line.size() < 60) {
          line += words[rng() % std::size(words)];
          line += ' ';
        }
        if (rng() % 25000 == 0) line += (rng() % 2) ? "zanzibar HARBOUR" : "Zanzibar Harbour";
        text += line + "\n";
      }
      std::ofstream(file, std::ios::binary) << text;
      written += text.size();
      ++n;
    }
  }

  void make_pdf() {
    cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int page = 0; page < 100; ++page) {
      for (int line = 0; line < 60; ++line) {
        cairo_move_to(cr, 40, 40 + line * 12.5);
        const std::string text = fmt::format("Page {} line {}: the quick brown fox jumps over the lazy dog, caf\u00e9.", page, line);
        cairo_show_text(cr, text.c_str());
      }
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void run_command(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_SearchFiles(benchmark::State& state) {
  const auto& s = scratch();
  mw::protocol::AgentToolInvoke invoke;
  invoke.call_id = "b";
  invoke.id = "searchFiles";
  invoke.args = fmt::format(R"({{"query":"{}"}})", kQuery);
  invoke.granted = std::vector<std::string>{"searchFiles"};
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto result = mw::agent_tools::run_tool_call(invoke, {s.tree.string()});
    lines = static_cast<std::size_t>(std::count(result.output->begin(), result.output->end(), '\n')) + 1;
  }
  state.counters["matches"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTreeBytes));
}
BENCHMARK(BM_SearchFiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GrepReference(benchmark::State& state) {
  const auto& s = scratch();
  for (auto _ : state) run_command(state, fmt::format("grep -r -i -F -n '{}' '{}' > /dev/null", kQuery, s.tree.string()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTreeBytes));
}
BENCHMARK(BM_GrepReference)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadPdfText(benchmark::State& state) {
  const auto& s = scratch();
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = mw::agent_tools::read_pdf_text(s.pdf.string());
    if (!text) state.SkipWithError(text.error().c_str());
    size = text ? text->size() : 0;
  }
  state.counters["text_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ReadPdfText)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Pdftotext(benchmark::State& state) {
  const auto& s = scratch();
  for (auto _ : state) run_command(state, fmt::format("pdftotext '{}' /dev/null", s.pdf.string()));
}
BENCHMARK(BM_Pdftotext)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  scratch();  // generated before any timing, and read once by each side before it is timed
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  const auto& t = reporter.time;
  const auto search = t.find("BM_SearchFiles/iterations:3/real_time");
  const auto grep = t.find("BM_GrepReference/iterations:3/real_time");
  if (search != t.end() && grep != t.end())
    std::printf("searchFiles %.0f MB/s, grep %.0f MB/s, ratio searchFiles/grep time: %.2f (goal at most 3)\n",
                kTreeBytes / 1e6 / (search->second / 1e3), kTreeBytes / 1e6 / (grep->second / 1e3),
                search->second / grep->second);
  mw::bench::print_ratio(t, "read_pdf_text/pdftotext time (goal at most 1)", "BM_ReadPdfText/iterations:5/real_time",
                         "BM_Pdftotext/iterations:5/real_time");
  return 0;
}
