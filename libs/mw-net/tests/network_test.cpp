#include "mw/net/network.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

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
