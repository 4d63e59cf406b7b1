// The marks of one window: snapshot, recording the observation and encoding its first page, on
// a simulated window of 5,000 elements with 200 listable buttons spread through it (every 25th
// element), so the snapshot walks the whole tree before it has its 200. Beside it a bare walk of
// the same tree: the walker's first-child and next-sibling calls alone. The ratio
// marks / bare walk has the goal 4 or less.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mw/os/screen_ref.hpp"
#include "mw/os/uia.hpp"
#include "mw/protocol/screen_messages.hpp"
#include "mw/win/testing.hpp"
#include "ratio_reporter.hpp"
#include "scratch_stand_in_root.hpp"

namespace {

namespace t = mw::win::testing;
using mw::win::ComPtr;

constexpr int kGroups = 50;
constexpr int kPerGroup = 99;  // 50 + 50 x 99 = 5,000 elements below the window

struct Window {
  t::SimulatedMachine machine;
  mw::win::HWND handle{};
  std::string id;
  mw::os::TargetFrame frame{0, 0, 1600, 1000};

  Window() {
    t::add_process({.pid = 77, .image = "C:\\Apps\\form.exe"});
    handle = t::add_window({.pid = 77, .title = u"Form", .rect = {0, 0, 1600, 1000}});
    id = mw::os::window_id_text(77, reinterpret_cast<std::uintptr_t>(handle));
    std::vector<t::UiaElement> groups;
    int n = 0;
    const auto next = [&]() {
      t::UiaElement e;
      if (++n % 25 == 0) {
        const auto k = std::to_string(n);
        e = {.type = mw::win::uia_button_control_type_id,
             .name = u"Button " + std::u16string(k.begin(), k.end()),
             .automation_id = u"b" + std::u16string(k.begin(), k.end()),
             .rect = {(n * 7) % 1500, (n * 3) % 950, (n * 7) % 1500 + 80, (n * 3) % 950 + 24}};
      } else {
        e = {.type = mw::win::uia_pane_control_type_id, .rect = {0, 0, 1600, 1000}};
      }
      return e;
    };
    for (int g = 0; g < kGroups; ++g) {
      t::UiaElement group = next();
      for (int c = 0; c < kPerGroup; ++c) group.children.push_back(next());
      groups.push_back(std::move(group));
    }
    t::set_element_children(handle, groups);
  }
};

Window& window() {
  static Window w;
  return w;
}

std::size_t walk(mw::win::IUIAutomationTreeWalker* walker, mw::win::IUIAutomationElement* parent) {
  std::size_t count = 0;
  ComPtr<mw::win::IUIAutomationElement> child;
  walker->GetFirstChildElement(parent, child.put());
  while (child) {
    count += 1 + walk(walker, child.get());
    ComPtr<mw::win::IUIAutomationElement> next;
    walker->GetNextSiblingElement(child.get(), next.put());
    child = next;
  }
  return count;
}

void BM_BareWalk(benchmark::State& state) {
  auto& w = window();
  for (auto _ : state) {
    mw::win::CoInitializeEx(nullptr, mw::win::coinit_multithreaded);
    {
      ComPtr<mw::win::IUIAutomation> automation;
      mw::win::CoCreateInstance(mw::win::clsid_cuiautomation, nullptr, mw::win::clsctx_inproc_server,
                                mw::win::iid_of<mw::win::IUIAutomation>, automation.put_void());
      ComPtr<mw::win::IUIAutomationElement> root;
      ComPtr<mw::win::IUIAutomationTreeWalker> walker;
      automation->ElementFromHandle(w.handle, root.put());
      automation->get_ControlViewWalker(walker.put());
      if (walk(walker.get(), root.get()) != kGroups * (kPerGroup + 1)) state.SkipWithError("short walk");
    }
    mw::win::CoUninitialize();
  }
}

void BM_Marks(benchmark::State& state) {
  auto& w = window();
  for (auto _ : state) {
    mw::os::ObservationStore store;
    const auto snapshot = mw::os::observe_window_elements(w.id, w.frame);
    if (snapshot.elements.size() != 200) state.SkipWithError("not 200 elements");
    const auto page = mw::os::record_observation(store, snapshot, "1-0", 0);
    benchmark::DoNotOptimize(mw::protocol::encode_screen_elements(page));
  }
}

BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Marks)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  bool ok = false;
  {
    const mw::bench::ScratchStandInRoot root("mw-bench-uia");
    ok = mw::bench::run_benchmarks(argc, argv, reporter);
  }
  if (!ok) return 1;
  mw::bench::print_ratio(reporter.time, "marks/bare walk", "BM_Marks", "BM_BareWalk");
  return 0;
}
