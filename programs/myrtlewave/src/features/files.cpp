#include "features/files.hpp"

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"

namespace mw::app {

using protocol::FileAckStatus;

namespace {

// The file name shown in the balloon: empty when the path has none or it is not valid text.
std::string balloon_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  return is_valid_utf8(name) ? name : std::string();
}

}  // namespace

void FilesFeature::on(AppContext& app, const net::event::FileOffer& e) {
  const protocol::FileOffer& offer = e.offer;
  // The name is the phone's text: escaped before it reaches a console line.
  const std::string name = escape_for_log(offer.name);
  const std::int64_t size = offer.size;
  const protocol::FileAck ack = os::accept_file_offer(receiver, offer);
  send_file_ack(app, ack);
  app.output.out(fmt::format("  file: receiving {} ({} bytes)…", name, size));
  if (ack.status == FileAckStatus::Error) {
    // A refused offer leaves the open transfer, if any, as it was.
    app.output.err(fmt::format("  file: refused {}", name));
    return;
  }
  shown_name_ = name;
}

void FilesFeature::on_chunk(AppContext& app, std::span<const std::uint8_t> data) {
  const std::optional<protocol::FileAck> ack = os::write_file_chunk(receiver, data);
  if (!ack) return;
  if (ack->status == FileAckStatus::Error) {
    send_file_ack(app, *ack);
    app.output.err(fmt::format("  file: {} stopped after {} bytes — the partial file was deleted", shown_name_,
                               ack->received_bytes));
    return;
  }
  // The phone hears about progress once per 256 KiB, not once per chunk.
  if (crosses_progress_step(static_cast<std::uint64_t>(ack->received_bytes), data.size())) send_file_ack(app, *ack);
}

void FilesFeature::on(AppContext& app, const net::event::FileComplete& e) {
  const bool open = receiver.transfer.has_value();
  const std::uint64_t offered = open ? receiver.transfer->size : 0;
  std::optional<os::CompletedTransfer> done = os::complete_file_transfer(receiver, e.complete.id);
  if (!done) {
    // A completion under another id ends the open transfer too, but keeps nothing of it.
    if (open)
      app.output.err(
          fmt::format("  file: {} completed under another id — the partial file was deleted", shown_name_));
    return;
  }
  send_file_ack(app, done->ack);
  if (!done->saved) {
    app.output.err(fmt::format("  file: {} ended after {} of {} bytes — the partial file was deleted",
                               shown_name_, done->ack.received_bytes, offered));
    return;
  }
  const std::filesystem::path& path = *done->saved;
  app.output.out(fmt::format("  file: saved to {}", escape_for_log(path.string())));
  show_balloon(app.ui, std::string(pick_text("File received", "已接收文件")), balloon_name(path));
  // Only shown selected in its folder: a file from the phone is never opened or run here.
  os::show_in_folder(path);
  last_received_file = path;
  ui_mark_file_received(app.ui);
}

void FilesFeature::on_status(AppContext& app, const net::ConnectionStatus& status) {
  if (!std::holds_alternative<net::status::Live>(status)) abort(app, "the session ended");
}

void FilesFeature::shut_down(AppContext& app) { abort(app, "the program stopped"); }

void FilesFeature::abort(AppContext& app, std::string_view why) {
  if (!receiver.transfer) return;
  const std::uint64_t received = receiver.transfer->received;
  // Left open, the transfer would refuse every later offer; its half-written file goes with it.
  os::abort_file_transfer(receiver);
  app.output.err(fmt::format("  file: {} unfinished when {} ({} bytes) — the partial file was deleted", shown_name_,
                             why, received));
}

}  // namespace mw::app
