#include "mw/net/network.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "mw/base/files.hpp"
#include "mw/net/token.hpp"

namespace mw::net {
namespace {

TEST(QualityPreset, MatchesExactTriplesOnly) {
  struct Case {
    std::uint32_t w, h, fps;
    QualityPreset expected;
  };
  const Case cases[] = {
      {1280, 720, 30, QualityPreset::Hd720},        {1920, 1080, 30, QualityPreset::Hd1080},
      {1920, 1080, 60, QualityPreset::Hd1080At60},  {1920, 1080, 25, QualityPreset::Automatic},
      {1280, 720, 60, QualityPreset::Automatic},    {0, 0, 0, QualityPreset::Automatic},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quality_preset_for(c.w, c.h, c.fps), c.expected) << c.w << "x" << c.h << "@" << c.fps;
}

TEST(SetStatus, WatchHoldsTheValueBeforeTheEventIsSeen) {
  auto [status_tx, status_rx] = watch_channel<ConnectionStatus>(status::Looking{});
  EventSender events = broadcast_channel<NetworkEvent>(kEventSlots);
  EventReceiver rx = events.subscribe();
  set_status(status_tx, events, status::Offline{"gone"});
  auto e = rx.try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<event::Status>(*e).status, ConnectionStatus(status::Offline{"gone"}));
  EXPECT_EQ(status_rx.get(), ConnectionStatus(status::Offline{"gone"}));
}

TEST(NetworkHandle, EventsBeforeSubscribingAreLostAndCommandsAfterTheEndAreDropped) {
  auto [commands_tx, commands_rx] = unbounded_channel<SupervisorCommand>();
  auto [status_tx, status_rx] = watch_channel<ConnectionStatus>(status::Looking{});
  auto [diag_tx, diag_rx] = watch_channel<ConnectionDiagnostics>({});
  NetworkHandle handle{commands_tx, broadcast_channel<NetworkEvent>(kEventSlots), status_rx,
                       diag_rx, std::make_shared<StreamingPhoneCell>()};
  broadcast_event(handle.events, event::RoundTrip{1});
  EventReceiver rx = subscribe_events(handle);
  broadcast_event(handle.events, event::RoundTrip{2});
  auto e = rx.try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<event::RoundTrip>(*e).ms, 2u);
  EXPECT_FALSE(rx.try_recv());

  connect_to(handle, "10.0.0.2", 8765);
  auto c = commands_rx.try_recv();
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<command::ConnectTo>(*c).host, "10.0.0.2");

  commands_rx.close();  // the supervisor is gone
  send_to_phone(handle, Bytes{1, 2, 3});
  forget_phone(handle, "Kitchen");
  EXPECT_EQ(streaming_phone(handle), std::nullopt);
}

// ---- events ----------------------------------------------------------------------------------

using protocol::FrameKind;

event::Key key(std::uint64_t n) {
  protocol::KeyEvent k;
  k.action = protocol::KeyAction::Down;
  k.keycode = 4;
  k.timestamp_micros = n;
  return event::Key{k};
}
std::uint64_t key_number(const NetworkEvent& e) {
  return std::get<event::Key>(e).key.timestamp_micros;
}

NetworkEvent media_statistic() { return event::Audio{}; }

TEST(MayDrop, OnlyMediaAudioAndRoundTripsOfEveryKind) {
  std::size_t lossless = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((lossless += may_drop(NetworkEvent(std::in_place_index<I>)) ? 0 : 1), ...);
  }(std::make_index_sequence<std::variant_size_v<NetworkEvent>>{});
  EXPECT_EQ(lossless, std::variant_size_v<NetworkEvent> - 3);
  EXPECT_TRUE(may_drop(event::Media{}));
  EXPECT_TRUE(may_drop(event::Audio{}));
  EXPECT_TRUE(may_drop(event::RoundTrip{}));
}

TEST(EventSender, OrderedSubscriberKeepsAllButMediaWhenFullAndPayloadsAreShared) {
  EventSender events = new_event_sender();
  OrderedEventReceiver ordered = events.subscribe_ordered(2);
  EventReceiver observer = events.subscribe();
  const SharedBytes unit = Bytes{7, 7};
  events.send(key(1));
  events.send(event::Media{FrameKind::Video, unit});
  events.send(event::Media{FrameKind::Video, unit});  // full: dropped for the ordered one
  events.send(event::RoundTrip{3});                    // likewise
  events.send(event::FileChunk{Bytes{1}});             // queued past the capacity
  events.send(event::Status{status::Offline{"gone"}});

  std::vector<std::size_t> kinds;
  while (auto e = ordered.try_recv()) {
    kinds.push_back(e->index());
    if (auto* m = std::get_if<event::Media>(&*e)) {
      EXPECT_EQ(m->data.data(), unit.data()) << "the unit itself, not a copy";
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::size_t>{6, 3, 14, 0}));  // Key, Media, FileChunk, Status

  std::size_t observed = 0;
  while (auto e = observer.try_recv()) {
    ++observed;
    if (auto* m = std::get_if<event::Media>(&*e)) {
      EXPECT_EQ(m->data.data(), unit.data());
    }
  }
  EXPECT_EQ(observed, 6u);
}

TEST(EventSender, PublishWaitsForRoomOnlyForWhatMayNotBeLost) {
  boost::asio::io_context io;
  EventSender events = new_event_sender();
  OrderedEventReceiver ordered = events.subscribe_ordered(1);
  int steps = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await events.publish(key(1));
        ++steps;
        // Made outside the co_await: GCC 12 mis-builds an aggregate temporary with default
        // member initialisers inside a coroutine.
        NetworkEvent audio = media_statistic();
        co_await events.publish(std::move(audio));  // full: dropped, no waiting
        ++steps;
        co_await events.publish(key(2));  // full: waits
        ++steps;
      },
      boost::asio::detached);
  io.poll();
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(key_number(ordered.try_recv().value()), 1u);
  io.poll();
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(key_number(ordered.try_recv().value()), 2u);
  EXPECT_EQ(ordered.try_recv().error(), RecvStatus::Empty);
}

TEST(EventSender, ASubscriberThatLeavesReleasesTheWaitAndTheLastSenderCloses) {
  boost::asio::io_context io;
  std::optional<EventSender> events = new_event_sender();
  OrderedEventReceiver leaves = events->subscribe_ordered(1);
  OrderedEventReceiver stays = events->subscribe_ordered(8);
  int steps = 0;
  boost::asio::co_spawn(
      io,
      [&steps, e = *events]() -> boost::asio::awaitable<void> {
        for (std::uint64_t n = 1; n <= 3; ++n) {
          co_await e.publish(key(n));
          ++steps;
        }
      },
      boost::asio::detached);
  io.poll();
  EXPECT_EQ(steps, 1) << "waiting for room with the subscriber that does not read";
  leaves.close();
  io.run();
  EXPECT_EQ(steps, 3);
  events.reset();  // with the publisher's copy gone too, no sender is left
  std::vector<std::uint64_t> got;
  while (auto e = stays.try_recv()) got.push_back(key_number(*e));
  EXPECT_EQ(got, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(stays.try_recv().error(), RecvStatus::Closed);
}

// The token store under APPDATA, with APPDATA and the stand-in root in a fresh temp folder.
class StoreUnderAppData : public ::testing::Test {
 protected:
  StoreUnderAppData() {
    std::string templ = (std::filesystem::temp_directory_path() / "mw-net-appdata-XXXXXX").string();
    EXPECT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    ::setenv("APPDATA", (root_ / "appdata").c_str(), 1);
    ::setenv("MW_WIN_ROOT", (root_ / "win").c_str(), 1);
  }
  ~StoreUnderAppData() override {
    ::unsetenv("APPDATA");
    ::unsetenv("MW_WIN_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path store_file() const { return root_ / "appdata" / "Myrtlewave" / "tokens.json"; }

  std::filesystem::path root_;
};

TEST_F(StoreUnderAppData, IdentityIsCreatedOnceAndKeptAfterwards) {
  EXPECT_EQ(token_store_path(), store_file());
  const auto [id, name] = load_pc_identity();
  EXPECT_FALSE(id.empty());
  EXPECT_FALSE(name.empty());
  EXPECT_TRUE(std::filesystem::exists(store_file()));
  EXPECT_EQ(load_pc_identity(), std::pair(id, name));
  EXPECT_TRUE(paired_phone_names().empty());
}

TEST_F(StoreUnderAppData, ReadsTheStoredIdentityAndNamesPairedPhonesCaseBlind) {
  TokenStoreData data;
  data.pc_id = "pc-7";
  data.pc_name = "Desk";
  data.tokens = {{"Kitchen", "t1"}, {"den", "t2"}, {"Attic", "t3"}};
  ASSERT_TRUE(mw::create_directories(store_file().parent_path(), 0700).has_value());
  ASSERT_TRUE(write_file_atomic(store_file(), encode_token_store(data)).has_value());
  const std::pair<std::string, std::string> expected{"pc-7", "Desk"};
  EXPECT_EQ(load_pc_identity(), expected);
  EXPECT_EQ(paired_phone_names(), (std::vector<std::string>{"Attic", "den", "Kitchen"}));
}

}  // namespace
}  // namespace mw::net
