#include "mw/link/app_port.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <array>

#include "mw/base/log_text.hpp"
#include "mw/base/select.hpp"
#include "mw/base/text.hpp"
#include "mw/link/datachannel_messages.hpp"
#include "mw/link/line_reader.hpp"
#include "mw/link/settings.hpp"
#include "mw/link/status_lines.hpp"

namespace mw::link {

namespace asio = boost::asio;
using asio::ip::tcp;

std::expected<tcp::acceptor, HostError> bind_app_listener(const asio::any_io_executor& executor, std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(HostError(cannot_listen_for_app_message(port), {ec.message()}));
  return acceptor;
}

namespace {

asio::awaitable<void> read_app_lines(std::shared_ptr<tcp::socket> socket, mw::BoundedSender<AppRead> out,
                                     std::size_t max_line) {
  LineAssembler assembler(max_line);
  std::array<char, 8192> buf{};
  std::vector<AppRead> ready;
  auto deliver = [&](LineAssembler::Item&& item) {
    if (item.kind == LineAssembler::Item::Kind::TooLong) ready.push_back({AppRead::Kind::TooLong, {}});
    else if (!is_valid_utf8(item.text)) ready.push_back({AppRead::Kind::Failed, {}});
    else ready.push_back({AppRead::Kind::Line, std::move(item.text)});
  };
  for (;;) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (n) assembler.feed({buf.data(), n}, deliver);
    if (ec) {
      if (ec == asio::error::eof) {
        if (auto last = assembler.finish()) deliver(std::move(*last));
        ready.push_back({AppRead::Kind::End, {}});
      } else {
        ready.push_back({AppRead::Kind::Failed, {}});
      }
    }
    for (auto& r : ready) {
      const bool stop = r.kind == AppRead::Kind::End || r.kind == AppRead::Kind::Failed;
      if (!co_await out.send(std::move(r))) co_return;
      if (stop) co_return;
    }
    ready.clear();
    if (ec) co_return;
  }
}

AppConnection start_reading(tcp::socket socket, std::size_t max_line) {
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  auto [tx, rx] = mw::bounded_channel<AppRead>(1);
  asio::co_spawn(shared->get_executor(), read_app_lines(shared, std::move(tx), max_line), asio::detached);
  return {shared, std::move(rx)};
}

bool secret_matches(std::string_view line, std::string_view secret) {
  return line.size() == secret.size() && CRYPTO_memcmp(line.data(), secret.data(), secret.size()) == 0;
}

PumpFrame pump_frame_of(AccessUnit&& unit) {
  return PumpFrame{std::make_shared<const Bytes>(std::move(unit.data)), unit.timestamp_micros, unit.key};
}

}  // namespace

asio::awaitable<std::expected<FirstFrame, HostError>> wait_for_first_frame(tcp::acceptor& listener,
                                                                          mw::BoundedSender<PumpFrame>& frames,
                                                                          Console& console,
                                                                          std::optional<std::string> secret,
                                                                          std::size_t max_line) {
  console.out(no_code_yet_line(listener.local_endpoint().port()));
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(asio::make_strand(listener.get_executor()),
                                                       asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) co_return std::unexpected(HostError(std::string(app_listener_failed_message()), {ec.message()}));
    socket.set_option(tcp::no_delay(true), ec);
    AppConnection conn = start_reading(std::move(socket), max_line);
    bool authorised = !secret.has_value();
    for (;;) {
      auto read = co_await conn.reads.recv();
      if (!read || read->kind == AppRead::Kind::End || read->kind == AppRead::Kind::Failed) break;
      if (!authorised) {
        // The secret is the first line or the connection is not the app's.
        if (read->kind != AppRead::Kind::Line || !secret_matches(read->text, *secret)) {
          console.err("[host] an app connection did not present the run's secret; closed");
          break;
        }
        authorised = true;
        continue;
      }
      if (read->kind == AppRead::Kind::TooLong) {
        console.err(first_app_line_rejected_line());
        continue;
      }
      auto line = parse_app_line(read->text);
      if (!line) {
        console.err(first_app_line_rejected_line());
        continue;
      }
      auto* frame = std::get_if<AppLine::Frame>(&line->value);
      if (!frame) {
        console.err(app_spoke_before_frame_line());
        continue;
      }
      std::string plid = frame->unit.profile_level_id;
      if (frames.try_send(pump_frame_of(std::move(frame->unit))) != SendStatus::Ok)
        co_return std::unexpected(HostError(std::string(media_pump_gone_message())));
      boost::system::error_code ignored;
      listener.close(ignored);
      console.out(app_is_sending_line(plid));
      co_return FirstFrame{std::move(conn), std::move(plid)};
    }
    boost::system::error_code ignored;
    conn.socket->close(ignored);
  }
}

// ---- the session ---------------------------------------------------------------------------

asio::awaitable<void> handle_role_answer(std::shared_ptr<RoomState> room, const AppLine::Role& role) {
  Console& console = *room->console;
  if (!role.viewer) {
    console.err("[input] a role answer named no viewer; dropped");
    co_return;
  }
  const ViewerId viewer = *role.viewer;
  console.out(format_grant_line(viewer, role.can_control, "the app put it in force"));
  std::optional<std::string> credential;
  {
    std::lock_guard lock(room->admission_mutex);
    if (auto it = room->admission.viewer_credentials.find(viewer); it != room->admission.viewer_credentials.end())
      credential = it->second;
  }
  if (credential) {
    std::optional<bool> previous;
    {
      std::lock_guard lock(room->store_mutex);
      previous = set_can_control(room->store, *credential, role.can_control);
    }
    if (previous && *previous != role.can_control)
      console.out(fmt::format("[cred] {} is now {} for every future connection (it was {})", escape_for_log(*credential),
                              role.can_control ? "allowed to control" : "watch-only",
                              *previous ? "allowed" : "watch-only"));
  }
  std::shared_ptr<PageState> page;
  {
    std::lock_guard lock(room->table_mutex);
    if (auto it = room->viewers.find(viewer); it != room->viewers.end()) page = it->second->page;
  }
  if (!page) {
    console.err(fmt::format("[input] viewer={} is gone; the role is not delivered", viewer));
    co_return;
  }
  {
    std::lock_guard lock(page->mutex);
    page->role = role.can_control;
  }
  co_await send_on_actions_channel(console, tag_with_viewer(role_message(role.can_control), viewer).value_or(""), page,
                                   "role");
}

asio::awaitable<void> handle_ack(std::shared_ptr<RoomState> room, const AppLine::Ack& ack) {
  const std::string cursor =
      ack.cursor ? fmt::format("Some(({}, {}))", mw::json::format_double(ack.cursor->x), mw::json::format_double(ack.cursor->y)) : "None";
  room->console->out(fmt::format("[input] viewer={} {} {} delivered={}µs injected={}µs cursor={}",
                                 ack.viewer ? static_cast<std::int64_t>(*ack.viewer) : -1,
                                 escape_for_log(ack.request_id), escape_for_log(ack.outcome), ack.delivered_micros,
                                 ack.injected_micros, cursor));
  if (!ack.viewer) co_return;
  std::shared_ptr<PageState> page;
  {
    std::lock_guard lock(room->table_mutex);
    if (auto it = room->viewers.find(*ack.viewer); it != room->viewers.end()) page = it->second->page;
  }
  if (!page) co_return;
  co_await send_on_actions_channel(*room->console, ack_message(ack, *ack.viewer), page, "ack");
}

namespace {

// Apps, foreground, focus and target: the room's latest value, every page's copy and message.
template <typename Update, typename Build>
asio::awaitable<void> share_state(std::shared_ptr<RoomState> room, std::string label, Update update, Build build) {
  for (const auto& link : snapshot_viewers(*room)) {
    {
      std::lock_guard lock(link->page->mutex);
      update(*link->page);
    }
    co_await send_on_actions_channel(*room->console, build(link->viewer), link->page, label);
  }
}

}  // namespace

asio::awaitable<void> app_session(AppConnection connection, mw::Receiver<std::string> app_lines,
                                  std::string profile_level_id, mw::BoundedSender<PumpFrame> frames,
                                  mw::BoundedSender<Unit> app_ended, std::shared_ptr<RoomState> room) {
  Console& console = *room->console;
  auto key_requests = room->key_requests.subscribe();
  auto writes = mw::report_close(app_lines);
  auto reads = mw::report_close(connection.reads);
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  auto last_summary = mw::Clock::now();
  auto write_line = [&](std::string line) -> asio::awaitable<bool> {
    line += '\n';
    auto [ec, n] = co_await asio::async_write(*connection.socket, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
    (void)n;
    co_return !ec;
  };
  auto audio_summary = [&] {
    return fmt::format("packets={} bytes={} dropped={} {}", packets, bytes, audio_dropped_total(room->audio),
                       audio_listeners_text(room->audio));
  };
  std::string reason;
  while (reason.empty()) {
    auto event = co_await mw::select(writes, key_requests, reads);
    if (!event) {
      reason = "its writer queue closed";
      break;
    }
    switch (event->index()) {
      case 0: {
        auto& line = std::get<0>(*event);
        if (!line) reason = "its writer queue closed";
        else if (!co_await write_line(std::move(*line))) reason = "writing to the app failed";
        break;
      }
      case 1: {
        if (!std::get<1>(*event)) {
          // More requests came than the channel holds while this task was busy (a slow app, a
          // burst of viewers asking). The ones still held ask for the same picture: one "idr"
          // answers them all, and the room goes on.
          std::uint64_t missed = std::get<1>(*event).error().missed;
          while (key_requests.try_recv()) ++missed;
          console.err(fmt::format("[host] {} key-picture requests piled up; one IDR answers them", missed));
        }
        if (!co_await write_line(std::string(kIdrLine))) {
          reason = "writing a keyframe request to the app failed";
        } else {
          console.out("[host] IDR requested from the encoder");
        }
        break;
      }
      case 2: {
        auto& read = std::get<2>(*event);
        if (!read || read->kind == AppRead::Kind::End) {
          reason = "the app closed the socket";
          break;
        }
        if (read->kind == AppRead::Kind::Failed) {
          reason = "the app socket failed";
          break;
        }
        std::optional<AppLine> line;
        if (read->kind == AppRead::Kind::Line) line = parse_app_line(read->text);
        if (!line) {
          console.err("[host] app line rejected: not a frame, audio, a role, an ack, apps, foreground or a target");
          break;
        }
        if (auto* frame = std::get_if<AppLine::Frame>(&line->value)) {
          if (frame->unit.profile_level_id != profile_level_id) {
            console.err(fmt::format("[host] encoder profile changed to {}; a new code is required",
                                    escape_for_log(frame->unit.profile_level_id)));
            reason = "the encoder changed profile";
            break;
          }
          if (frame->unit.key) console.out("[host] IDR in from the encoder");
          if (!co_await frames.send(pump_frame_of(std::move(frame->unit)))) reason = "the media pump is gone";
        } else if (auto* audio = std::get_if<AppLine::Audio>(&line->value)) {
          ++packets;
          bytes += audio->packet.size();
          fan_out_audio(room->audio, std::make_shared<const Bytes>(std::move(audio->packet)), audio->duration_micros);
          if (mw::Clock::now() - last_summary >= std::chrono::seconds(5)) {
            last_summary = mw::Clock::now();
            console.out("[audio] " + audio_summary());
          }
        } else if (auto* role = std::get_if<AppLine::Role>(&line->value)) {
          co_await handle_role_answer(room, *role);
        } else if (auto* ack = std::get_if<AppLine::Ack>(&line->value)) {
          co_await handle_ack(room, *ack);
        } else if (auto* apps = std::get_if<AppLine::Apps>(&line->value)) {
          console.out(fmt::format("[apps] {} app(s) from the Mac", apps->list.size()));
          {
            std::lock_guard lock(room->latest_mutex);
            room->latest_apps = apps->list;
          }
          const std::string message = apps_message(apps->list);
          co_await share_state(room, "apps", [&](PageState& p) { p.apps = apps->list; },
                               [&](ViewerId) { return message; });
        } else if (auto* fg = std::get_if<AppLine::Foreground>(&line->value)) {
          console.out(fmt::format("[apps] foreground={} ({})", escape_for_log(fg->name), escape_for_log(fg->id)));
          {
            std::lock_guard lock(room->latest_mutex);
            room->latest_foreground = *fg;
          }
          const std::string message = foreground_message(fg->id, fg->name);
          co_await share_state(room, "foreground", [&](PageState& p) { p.foreground = *fg; },
                               [&](ViewerId) { return message; });
        } else if (auto* focus = std::get_if<AppLine::Focus>(&line->value)) {
          {
            std::lock_guard lock(room->latest_mutex);
            room->latest_focus = *focus;
          }
          const std::string message = focus_message(focus->text, focus->known);
          co_await share_state(room, "focus", [&](PageState& p) { p.focus = *focus; },
                               [&](ViewerId v) { return tag_with_viewer(message, v).value_or(message); });
        } else if (auto* target = std::get_if<AppLine::Target>(&line->value)) {
          const auto& t = target->target;
          const bool named = t.kind == CaptureTarget::Kind::App;
          console.out(fmt::format("[target] kind={} id={} name={}", target_kind_word(t.kind),
                                  named ? escape_for_log(t.id) : "-", named ? escape_for_log(t.name) : "-"));
          {
            std::lock_guard lock(room->latest_mutex);
            room->latest_target = t;
          }
          const std::string message = target_message(t);
          co_await share_state(room, "target", [&](PageState& p) { p.target = t; },
                               [&](ViewerId) { return message; });
        }
        break;
      }
    }
  }
  console.err("[host] the app stopped sending: " + reason);
  if (packets) console.out("[audio] final: " + audio_summary());
  boost::system::error_code ignored;
  connection.socket->close(ignored);
  co_await app_ended.send(Unit{});
}

}  // namespace mw::link
