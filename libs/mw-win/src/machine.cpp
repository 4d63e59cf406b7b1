#include "machine.hpp"

#include <algorithm>

namespace mw::win {
namespace {

struct CurrentMachine {
  std::mutex mutex;
  std::shared_ptr<Machine> machine;
};

// Never destroyed: calls made while the process exits (from other static destructors or
// threads still running) still find a machine.
CurrentMachine& current() {
  static auto* c = new CurrentMachine;
  return *c;
}

// Tells every machine this thread made a thread-affine call on that the thread has ended. Its
// destructor runs on the thread's way out, as Windows drops a thread's state when it ends.
class ThreadEndNotice {
 public:
  ~ThreadEndNotice() {
    const auto self = std::this_thread::get_id();
    for (auto& weak : machines_) {
      if (auto machine = weak.lock()) machine->thread_ended(self);
    }
  }
  void watch(const std::shared_ptr<Machine>& machine) {
    std::erase_if(machines_, [](const std::weak_ptr<Machine>& w) { return w.expired(); });
    const bool known = std::any_of(machines_.begin(), machines_.end(), [&](const auto& w) {
      return !w.owner_before(machine) && !machine.owner_before(w);
    });
    if (!known) machines_.push_back(machine);
  }

 private:
  std::vector<std::weak_ptr<Machine>> machines_;
};

thread_local ThreadEndNotice t_thread_end;

}  // namespace

void Machine::thread_ended(std::thread::id thread) {
  power.with([&](PowerState& p) { p.held.erase(thread); });
  desktop.with([&](DesktopState& d) { d.attached.erase(thread); });
  // A clipboard opened without an owner window is the thread's; it does not outlive the thread.
  clipboard.with([&](ClipboardState& c) {
    if (c.opened_by == thread) c.opened_by.reset();
  });
  // A thread that ends inside an apartment never left it: counted, so a test sees the imbalance.
  uia.with([&](UiaState& u) {
    if (auto it = u.apartments.find(thread); it != u.apartments.end()) {
      u.apartments_left_open += it->second.entries;
      u.apartments.erase(it);
    }
    u.pending_error.erase(thread);
  });
  // A thread's windows and its queue end with it.
  windowing.with([&](WindowingState& w) {
    w.queues.erase(thread);
    std::erase_if(w.timers, [&](const auto& t) { return t.thread == thread; });
    std::erase_if(w.windows, [&](const auto& entry) { return entry.second.thread == thread; });
  });
}

namespace detail {

std::shared_ptr<Machine> current_machine() {
  CurrentMachine& c = current();
  std::lock_guard lock(c.mutex);
  if (!c.machine) c.machine = std::make_shared<Machine>();
  return c.machine;
}

std::shared_ptr<Machine> exchange_current_machine(std::shared_ptr<Machine> next) {
  CurrentMachine& c = current();
  std::lock_guard lock(c.mutex);
  return std::exchange(c.machine, std::move(next));
}

ProcessRecord& process_record() {
  static auto* record = new ProcessRecord;  // never destroyed, as current() above
  return *record;
}

std::optional<DWORD> enter_call(Machine& machine, std::string_view call) {
  return machine.faults.with([&](FaultScript& s) -> std::optional<DWORD> {
    auto c = s.counts.find(call);
    if (c == s.counts.end()) c = s.counts.emplace(std::string(call), 0).first;
    ++c->second;
    auto f = s.faults.find(call);
    if (f == s.faults.end() || f->second.remaining == 0) return std::nullopt;
    if (f->second.skip > 0) {
      --f->second.skip;
      return std::nullopt;
    }
    if (f->second.remaining != FaultScript::kAlways) --f->second.remaining;
    return f->second.code;
  });
}

void note_thread_affine_call(const std::shared_ptr<Machine>& machine, std::string_view call) {
  const auto self = std::this_thread::get_id();
  machine->thread_affine.with([&](ThreadAffineLog& log) { log.calls.push_back({std::string(call), self}); });
  t_thread_end.watch(machine);
}

}  // namespace detail
}  // namespace mw::win
