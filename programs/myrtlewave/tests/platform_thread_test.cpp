// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "mw/app/platform_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

namespace asio = boost::asio;

TEST(PlatformThread, CallRunsThereAndResumesOnTheCallersRuntime) {
  PlatformThread platform;
  asio::io_context io;
  std::thread::id ran_on, resumed_on;
  int result = 0;
  bool rethrown = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result = co_await platform.call([&] {
          ran_on = std::this_thread::get_id();
          return 42;
        });
        resumed_on = std::this_thread::get_id();
        try {
          co_await platform.call([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& e) {
          rethrown = std::string_view(e.what()) == "refused";
        }
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();  // on this thread alone
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ran_on, platform.id());
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
  EXPECT_TRUE(rethrown);
}

class PlatformThreadJobs : public win::test::StandInTest {};

TEST_F(PlatformThreadJobs, DropRunsWhatWasPostedInOrderAndAFailingJobOnlyEndsItself) {
  env_.set("LOCALAPPDATA", root_.string());  // where the failing job's crash report goes
  std::vector<int> done;
  {
    PlatformThread platform;
    platform.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    for (int i = 0; i < 3; ++i) platform.post([&done, i] { done.push_back(i); });
    platform.post([] { throw std::runtime_error("one job fails"); });
    platform.post([&done] { done.push_back(3); });
  }
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(std::filesystem::is_empty(root_ / "Myrtlewave" / "crashes"));
}

}  // namespace
}  // namespace mw::app
