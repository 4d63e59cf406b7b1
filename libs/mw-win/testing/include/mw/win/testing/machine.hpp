// The simulated machine a test makes, scripted failures, call counts and the record of
// thread-affine calls.
//
// Every platform call of the stand-in first asks the current machine whether it should fail,
// and counts itself there, so a test can both force an error path and check that a call was
// (or was not) made. Calls are named by their function name in this layer, for example
// "reg_set_value_ex" or "create_mutex".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mw/win/error.hpp"

namespace mw::win {
class Machine;
}

namespace mw::win::testing {

// Makes a fresh simulated machine current for its lifetime: nothing scripted or recorded
// before it is seen, and nothing done under it outlives it. Dropping it makes the machine
// current again that was current before. One per test: a member of the fixture, or a local at
// the top of the test.
class SimulatedMachine {
 public:
  SimulatedMachine();
  ~SimulatedMachine();
  SimulatedMachine(const SimulatedMachine&) = delete;
  SimulatedMachine& operator=(const SimulatedMachine&) = delete;

 private:
  std::shared_ptr<Machine> previous_;
};

// The older name: a clean script for the scope, and the state before it afterwards.
using ScopedReset = SimulatedMachine;

// Replaces the current machine with a fresh one in place (the replaced one is dropped, and a
// SimulatedMachine in scope still restores its own predecessor when it goes).
void reset();

inline constexpr std::size_t kAlways = static_cast<std::size_t>(-1);

// Makes the next `times` calls of `call` fail with `code` (kAlways: until the machine goes).
void fail_call(std::string_view call, DWORD code, std::size_t times = kAlways);
// The same after the next `skipped` calls of `call` have succeeded: for a failure in the middle
// of a sequence of identical calls.
void fail_call_after(std::string_view call, std::size_t skipped, DWORD code, std::size_t times = kAlways);
// How many times `call` was made on the current machine (failed calls included).
std::size_t call_count(std::string_view call);

// A call whose state Windows keeps per thread, and the thread that made it.
struct ThreadAffineCall {
  std::string call;
  std::thread::id thread;
  bool operator==(const ThreadAffineCall&) const = default;
};
// Every thread-affine call made on the current machine, in order.
std::vector<ThreadAffineCall> thread_affine_calls();

}  // namespace mw::win::testing
