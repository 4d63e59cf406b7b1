// Files the phone sends: the offer, the chunks and the completion, each answered with a FileAck;
// a saved file is shown selected in its folder (never opened) and remembered as the last one.
// A transfer that is still open when the session stops being live, or when the program stops,
// is aborted, so its partial file goes and the next offer finds the receiver free.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mw/app/app_context.hpp"
#include "mw/net/network.hpp"
#include "mw/os/received_files.hpp"

namespace mw::app {

// Progress acks go to the phone only when the running total crosses a multiple of this.
inline constexpr std::uint64_t kFileProgressStep = 256 * 1024;

// Whether a chunk of `chunk_length` bytes that brought the total to `received` crossed a
// multiple of kFileProgressStep (an empty chunk crosses nothing).
constexpr bool crosses_progress_step(std::uint64_t received, std::uint64_t chunk_length) {
  return received % kFileProgressStep < chunk_length;
}

struct FilesFeature {
  // Into Downloads/Myrtlewave under the profile as it is when the loop is made.
  FilesFeature() : receiver(os::downloads_folder()) {}
  FilesFeature(const FilesFeature&) = delete;
  FilesFeature& operator=(const FilesFeature&) = delete;

  os::FileReceiver receiver;
  // The file most recently saved, for the tray's "show last received file".
  std::optional<std::filesystem::path> last_received_file;

  // Events. The chunk's bytes come as a span so that any owning buffer type passes.
  void on(AppContext& app, const net::event::FileOffer& e);
  void on_chunk(AppContext& app, std::span<const std::uint8_t> data);
  void on(AppContext& app, const net::event::FileComplete& e);

  // Status hook: any status other than Live ends the session the transfer belonged to.
  void on_status(AppContext& app, const net::ConnectionStatus& status);

  // Shutdown step: an open transfer is aborted.
  void shut_down(AppContext& app);

 private:
  void abort(AppContext& app, std::string_view why);
  // The open transfer's name as console lines show it, made once per transfer.
  std::string shown_name_;
};

}  // namespace mw::app
