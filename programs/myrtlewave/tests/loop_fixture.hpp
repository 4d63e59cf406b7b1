// A MainLoop on a FakeNetwork, its console lines collected, and a way to run the loop's
// awaitable steps (the tick) to their end from a plain test.
#pragma once

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "fake_network.hpp"
#include "mw/app/language.hpp"
#include "mw/app/main_loop.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::app::testing {

// Wires `loop` to `phone` and sends its console lines into `out` and `err`.
inline void wire_loop(MainLoop& loop, FakeNetwork& phone, std::vector<std::string>& out,
                      std::vector<std::string>& err) {
  attach_network(loop, phone.handle, phone.handle.events.subscribe_ordered());
  loop.app.output = {[&out](std::string_view s) { out.emplace_back(s); },
                     [&err](std::string_view s) { err.emplace_back(s); }};
}

// A test of the loop's handlers, in English, on a fixture `Base` (a plain test by default).
template <typename Base = ::testing::Test>
class LoopTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    set_chinese_ui(false);
    wire_loop(loop, phone, out, err);
  }
  FakeNetwork phone;
  MainLoop loop;
  std::vector<std::string> out, err;
};

// One frame the loop sent to the phone: its kind and its JSON body.
struct SentFrame {
  protocol::FrameKind kind;
  std::string json;
};
// Takes the frames sent to `phone` so far.
inline std::vector<SentFrame> take_sent_frames(FakeNetwork& phone) {
  std::vector<SentFrame> out;
  for (const auto& command : phone.drain()) {
    const auto* send = std::get_if<net::command::SendFrame>(&command);
    if (!send) continue;
    protocol::FrameDecoder decoder;
    for (const auto& f : protocol::decode_frames(decoder, send->frame))
      out.push_back({f.kind, std::string(as_text(f.payload))});
  }
  return out;
}

// Runs `step` on a runtime of its own until it is done; its exception is rethrown here.
inline void run_now(boost::asio::awaitable<void> step) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(step), [&failure](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace mw::app::testing
