// Files the phone sends: one transfer at a time into Downloads/Myrtlewave, each step answered
// with the acknowledgement the main loop sends back.
//
// The offered name is only a suggestion: it is cleaned down to one plain file name, and the
// file is created new, never over an existing file and never through a link, taking the next
// free name when the name is taken. A saved file is never run or opened: the shell only shows
// it selected in its folder. A transfer that does not end with every offered byte saved leaves
// no file behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "mw/protocol/transfer_messages.hpp"
#include "mw/win/handles.hpp"

namespace mw::os {

// The largest file the phone may send: 8 GiB, exactly this many bytes included.
inline constexpr std::uint64_t kMaxOfferSize = std::uint64_t{8} << 30;

// USERPROFILE (or "." when it is unset) / Downloads / Myrtlewave. Creates nothing.
std::filesystem::path downloads_folder();
// USERPROFILE (or ".") / Videos / Myrtlewave, where recordings go. Creates nothing.
std::filesystem::path videos_folder();

// The platform calls a transfer makes beyond creating and closing its file (which go through
// mw::win::create_file and close_handle). Tests replace single calls to force their failures.
struct ReceivedFileCalls {
  // WriteFile: how many of the bytes the file took. std::errc::interrupted is retried.
  std::function<std::expected<std::size_t, std::error_code>(win::HANDLE,
                                                            std::span<const std::uint8_t>)>
      write_file;
  // DeleteFileW; a failure is ignored by every caller.
  std::function<bool(const std::filesystem::path&)> delete_file;
  // Whether anything has this name, a link (even a dangling one) included; a failing query
  // counts as nothing there.
  std::function<bool(const std::filesystem::path&)> name_taken;
  // The folder with every missing parent.
  std::function<bool(const std::filesystem::path&)> create_folders;
  // GetCurrentProcessId.
  std::function<std::uint32_t()> current_process_id;
};
ReceivedFileCalls platform_file_calls();

struct ReceiveLimits {
  // The largest offer, and the most an offer of unknown size (0) may deliver.
  std::uint64_t max_offer_size = kMaxOfferSize;
};

// The file being written; owns its handle.
struct FileTransfer {
  FileTransfer() = default;
  FileTransfer(FileTransfer&& other) noexcept;
  FileTransfer& operator=(FileTransfer&& other) noexcept;
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;
  ~FileTransfer();
  // Closes the file now (idempotent).
  void close();

  std::string id;
  std::string name;        // as offered, before cleaning
  std::uint64_t size = 0;  // offered byte count; 0 for unknown
  std::filesystem::path path;
  win::HANDLE file = win::invalid_handle_value;
  std::uint64_t received = 0;
};

// Owned by the main loop for the life of the process and used from its one task only. It is
// neither copied nor moved, so exactly one owner can delete a partial file.
struct FileReceiver {
  explicit FileReceiver(std::filesystem::path folder, ReceiveLimits limits = {},
                        ReceivedFileCalls calls = platform_file_calls());
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;
  // A transfer still open when the receiver goes (the program stops) is aborted.
  ~FileReceiver();

  std::filesystem::path folder;  // created when the first offer is accepted
  std::optional<FileTransfer> transfer;
  ReceiveLimits limits;
  ReceivedFileCalls calls;
};

// Starts a transfer: `progress` with 0 bytes, or `error` when a transfer is already open (it
// goes on undisturbed), the size is negative or above the limit, or no file could be created.
protocol::FileAck accept_file_offer(FileReceiver& receiver, protocol::FileOffer offer);

// Appends a chunk: `progress` with the new total, or `error` with the total before the chunk
// when it would pass the offered size (or the limit, for an unknown size) or the write fails;
// both errors abort the transfer. Nothing when no transfer is open.
std::optional<protocol::FileAck> write_file_chunk(FileReceiver& receiver,
                                                  std::span<const std::uint8_t> chunk);

struct CompletedTransfer {
  protocol::FileAck ack;
  std::optional<std::filesystem::path> saved;  // with a `saved` ack only
};

// Ends the open transfer whatever the id. The transfer's own id gives `saved` with the path,
// or `error` (the file deleted) when fewer bytes than a non-zero offered size arrived. Another
// id deletes the partial file and gives nothing, as does having no transfer open.
std::optional<CompletedTransfer> complete_file_transfer(FileReceiver& receiver,
                                                        std::string_view id);

// Closes and deletes the open transfer's file, if any. The main loop calls it when the phone's
// session ends, so a half-sent file never outlives the session that sent it.
void abort_file_transfer(FileReceiver& receiver);

// The first free path for the offered name in `folder`: the cleaned name, else "stem (n).ext"
// for n = 1 to 9999, else "stem-<process id>" (unchecked). A dangling link counts as taken.
std::filesystem::path unique_file_path(const std::filesystem::path& folder,
                                       std::string_view offered,
                                       const ReceivedFileCalls& calls = platform_file_calls());

// One plain file name from whatever the phone offered: the last path part, trimmed of white
// space and then dots, with the characters Windows forbids in names and every control
// character below 32 made "_", "received-file" when nothing is left, and "_" put before a
// reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension).
// Ill-formed UTF-8 becomes U+FFFD.
std::string sanitize_file_name(std::string_view offered);

// Shows a received file selected in its folder window. Explorer is asked to select it, which
// never runs or opens the file itself.
void show_in_folder(const std::filesystem::path& file);

}  // namespace mw::os
