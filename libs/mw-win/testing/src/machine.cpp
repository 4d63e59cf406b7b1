#include "mw/win/testing/machine.hpp"

#include "machine.hpp"

namespace mw::win::testing {

SimulatedMachine::SimulatedMachine()
    : previous_(detail::exchange_current_machine(std::make_shared<Machine>())) {}

SimulatedMachine::~SimulatedMachine() { detail::exchange_current_machine(std::move(previous_)); }

void reset() { detail::exchange_current_machine(std::make_shared<Machine>()); }

void fail_call(std::string_view call, DWORD code, std::size_t times) {
  static_assert(kAlways == FaultScript::kAlways);
  detail::current_machine()->faults.with([&](FaultScript& s) {
    s.faults.insert_or_assign(std::string(call), FaultScript::Fault{code, times});
  });
}

void fail_call_after(std::string_view call, std::size_t skipped, DWORD code, std::size_t times) {
  detail::current_machine()->faults.with([&](FaultScript& s) {
    s.faults.insert_or_assign(std::string(call), FaultScript::Fault{code, times, skipped});
  });
}

std::size_t call_count(std::string_view call) {
  return detail::current_machine()->faults.with([&](FaultScript& s) -> std::size_t {
    auto c = s.counts.find(call);
    return c == s.counts.end() ? 0 : c->second;
  });
}

std::vector<ThreadAffineCall> thread_affine_calls() {
  return detail::current_machine()->thread_affine.with([](ThreadAffineLog& log) {
    std::vector<ThreadAffineCall> out;
    for (const auto& c : log.calls) out.push_back({c.call, c.thread});
    return out;
  });
}

}  // namespace mw::win::testing
