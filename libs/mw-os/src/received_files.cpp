#include "mw/os/received_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/process.hpp"
#include "mw/win/shell.hpp"

namespace mw::os {

namespace fs = std::filesystem;
using protocol::FileAck;
using protocol::FileAckStatus;

namespace {

// The numbered names tried after the plain one, and the stand-in for "all of them taken".
constexpr unsigned kMaxNumbered = 9999;
constexpr unsigned kProcessIdName = kMaxNumbered + 1;

fs::path profile_folder(win::KnownFolder folder, std::string_view name) {
  auto known = win::sh_get_known_folder_path(folder);
  return (known ? *known : fs::path(".") / name) / win::kProductFolderName;
}

FileAck ack(std::string id, FileAckStatus status, std::uint64_t received) {
  // Counts never pass the offer limit; the clamp only keeps a misconfigured limit from turning
  // negative on the wire.
  const auto bytes = static_cast<std::int64_t>(
      std::min<std::uint64_t>(received, std::numeric_limits<std::int64_t>::max()));
  return FileAck{std::move(id), status, bytes, std::nullopt};
}

// The cleaned name split at its last dot. Cleaning strips dots at both ends, so a stem and an
// extension are never empty.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};

NameParts split_name(const std::string& safe) {
  const auto dot = safe.rfind('.');
  if (dot == std::string::npos) return {safe, std::nullopt};
  return {safe.substr(0, dot), safe.substr(dot + 1)};
}

// Candidate n: 0 is the cleaned name itself, 1..9999 the numbered names, kProcessIdName the
// last resort.
std::string candidate_name(const std::string& safe, const NameParts& parts, unsigned n,
                           std::uint32_t process_id) {
  if (n == 0) return safe;
  if (n == kProcessIdName) return fmt::format("{}-{}", parts.stem, process_id);
  if (parts.extension) return fmt::format("{} ({}).{}", parts.stem, n, *parts.extension);
  return fmt::format("{} ({})", parts.stem, n);
}

bool is_reserved_device_name(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
  if (std::ranges::find(kPlain, base) != kPlain.end()) return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

bool forbidden_in_name(char32_t c) {
  return c < 32 || c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' ||
         c == U'?' || c == U'\\' || c == U'|';
}

// Creates the file new and exclusively under the first free candidate name; anything already
// there (a dangling link too) makes it move on to the next name. Any other failure, or every
// name taken, is nothing.
std::optional<std::pair<fs::path, win::HANDLE>> create_received_file(const FileReceiver& receiver,
                                                                     std::string_view offered) {
  const std::string safe = sanitize_file_name(offered);
  const NameParts parts = split_name(safe);
  const std::uint32_t pid = receiver.calls.current_process_id();
  for (unsigned n = 0; n <= kProcessIdName; ++n) {
    fs::path path = receiver.folder / candidate_name(safe, parts, n, pid);
    const win::HANDLE file =
        win::create_file(path, win::generic_write, win::file_share_read, nullptr,
                         win::CreationDisposition::CreateNew,
                         win::file_attribute_normal | win::file_flag_open_reparse_point);
    if (file != win::invalid_handle_value) return std::pair{std::move(path), file};
    if (win::get_last_error() != win::error_file_exists) return std::nullopt;
  }
  return std::nullopt;
}

bool write_all(const ReceivedFileCalls& calls, win::HANDLE file,
               std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto written = calls.write_file(file, bytes);
    if (!written) {
      if (written.error() == std::errc::interrupted) continue;
      return false;
    }
    if (*written == 0 || *written > bytes.size()) return false;
    bytes = bytes.subspan(*written);
  }
  return true;
}

// Closes the transfer's file and deletes it; a failing delete changes nothing for the phone.
void discard(const FileReceiver& receiver, FileTransfer& transfer) {
  transfer.close();
  receiver.calls.delete_file(transfer.path);
}

}  // namespace

fs::path downloads_folder() { return profile_folder(win::KnownFolder::Downloads, "Downloads"); }
fs::path videos_folder() { return profile_folder(win::KnownFolder::Videos, "Videos"); }

ReceivedFileCalls platform_file_calls() {
  ReceivedFileCalls calls;
  calls.write_file = [](win::HANDLE file, std::span<const std::uint8_t> bytes)
      -> std::expected<std::size_t, std::error_code> {
    // One call writes at most what a DWORD counts; write_all comes back for the rest.
    const auto size = static_cast<win::DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    win::DWORD written = 0;
    if (!win::write_file(file, bytes.data(), size, &written))
      return std::unexpected(std::error_code(static_cast<int>(win::get_last_error()), std::system_category()));
    return static_cast<std::size_t>(written);
  };
  calls.delete_file = [](const fs::path& path) {
    std::error_code ec;
    return fs::remove(path, ec);
  };
  calls.name_taken = [](const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
  };
  calls.create_folders = [](const fs::path& path) { return mw::create_directories(path).has_value(); };
  calls.current_process_id = [] { return static_cast<std::uint32_t>(win::get_current_process_id()); };
  return calls;
}

FileTransfer::FileTransfer(FileTransfer&& other) noexcept
    : id(std::move(other.id)),
      name(std::move(other.name)),
      size(other.size),
      path(std::move(other.path)),
      file(std::exchange(other.file, win::invalid_handle_value)),
      received(other.received) {}

FileTransfer& FileTransfer::operator=(FileTransfer&& other) noexcept {
  if (this != &other) {
    close();
    id = std::move(other.id);
    name = std::move(other.name);
    size = other.size;
    path = std::move(other.path);
    file = std::exchange(other.file, win::invalid_handle_value);
    received = other.received;
  }
  return *this;
}

FileTransfer::~FileTransfer() { close(); }

void FileTransfer::close() {
  if (file != win::invalid_handle_value) win::close_handle(std::exchange(file, win::invalid_handle_value));
}

FileReceiver::FileReceiver(fs::path folder, ReceiveLimits limits, ReceivedFileCalls calls)
    : folder(std::move(folder)), limits(limits), calls(std::move(calls)) {}

FileReceiver::~FileReceiver() { abort_file_transfer(*this); }

FileAck accept_file_offer(FileReceiver& receiver, protocol::FileOffer offer) {
  if (receiver.transfer) return ack(std::move(offer.id), FileAckStatus::Error, 0);
  // The wire carries a signed count; a negative one is no size at all.
  if (offer.size < 0 || static_cast<std::uint64_t>(offer.size) > receiver.limits.max_offer_size)
    return ack(std::move(offer.id), FileAckStatus::Error, 0);
  if (!receiver.calls.create_folders(receiver.folder))
    return ack(std::move(offer.id), FileAckStatus::Error, 0);
  auto created = create_received_file(receiver, offer.name);
  if (!created) return ack(std::move(offer.id), FileAckStatus::Error, 0);

  FileTransfer& transfer = receiver.transfer.emplace();
  transfer.id = offer.id;
  transfer.name = std::move(offer.name);
  transfer.size = static_cast<std::uint64_t>(offer.size);
  transfer.path = std::move(created->first);
  transfer.file = created->second;
  return ack(std::move(offer.id), FileAckStatus::Progress, 0);
}

std::optional<FileAck> write_file_chunk(FileReceiver& receiver, std::span<const std::uint8_t> chunk) {
  if (!receiver.transfer) return std::nullopt;
  FileTransfer& transfer = *receiver.transfer;
  const std::uint64_t allowed = transfer.size > 0 ? transfer.size : receiver.limits.max_offer_size;
  const std::uint64_t before = transfer.received;
  // received <= allowed always, so the subtraction cannot wrap.
  if (chunk.size() > allowed - before || !write_all(receiver.calls, transfer.file, chunk)) {
    FileAck refused = ack(transfer.id, FileAckStatus::Error, before);
    abort_file_transfer(receiver);
    return refused;
  }
  transfer.received += chunk.size();
  return ack(transfer.id, FileAckStatus::Progress, transfer.received);
}

std::optional<CompletedTransfer> complete_file_transfer(FileReceiver& receiver, std::string_view id) {
  std::optional<FileTransfer> taken = std::exchange(receiver.transfer, std::nullopt);
  if (!taken) return std::nullopt;
  FileTransfer& transfer = *taken;
  if (id != transfer.id) {
    discard(receiver, transfer);
    return std::nullopt;
  }
  if (transfer.size > 0 && transfer.received < transfer.size) {
    // The phone stopped short of what it offered: a truncated file is worse than none.
    discard(receiver, transfer);
    return CompletedTransfer{ack(std::move(transfer.id), FileAckStatus::Error, transfer.received),
                             std::nullopt};
  }
  transfer.close();
  CompletedTransfer done{ack(std::move(transfer.id), FileAckStatus::Saved, transfer.received),
                         transfer.path};
  done.ack.path = mw::to_valid_utf8(transfer.path.string());
  return done;
}

void abort_file_transfer(FileReceiver& receiver) {
  std::optional<FileTransfer> taken = std::exchange(receiver.transfer, std::nullopt);
  if (taken) discard(receiver, *taken);
}

fs::path unique_file_path(const fs::path& folder, std::string_view offered,
                          const ReceivedFileCalls& calls) {
  const std::string safe = sanitize_file_name(offered);
  const NameParts parts = split_name(safe);
  for (unsigned n = 0; n <= kMaxNumbered; ++n) {
    fs::path path = folder / candidate_name(safe, parts, n, 0);
    if (!calls.name_taken(path)) return path;
  }
  return folder / candidate_name(safe, parts, kProcessIdName, calls.current_process_id());
}

std::string sanitize_file_name(std::string_view offered) {
  const std::string text = mw::to_valid_utf8(offered);
  std::string_view name = text;
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  name = mw::trim_white_space(name);
  while (name.starts_with('.')) name.remove_prefix(1);
  while (name.ends_with('.')) name.remove_suffix(1);

  std::string safe;
  safe.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const mw::Utf8Step step = mw::decode_utf8(name, i);
    if (forbidden_in_name(step.code_point)) safe += '_';
    else safe.append(name.substr(i, step.length));
    i += step.length;
  }
  if (safe.empty()) safe = "received-file";
  if (is_reserved_device_name(safe)) safe.insert(0, "_");
  return safe;
}

void show_in_folder(const fs::path& file) {
  // "/select," makes Explorer open the folder with the file selected instead of opening the
  // file. The path goes in quotes: Explorer splits its parameters at commas, and a profile
  // folder may hold one. What the shell answers changes nothing here.
  win::shell_execute(nullptr, u"open", u"explorer.exe",
                     u"/select,\"" + mw::utf8_to_utf16_lossy(file.string()) + u"\"", u"",
                     win::sw_shownormal);
}

}  // namespace mw::os
