// The PC's memory of pairing: who this PC is, which pairing token each phone gave it (by
// phone name and by phone id), which phones opened sessions themselves, which address belonged
// to which phone, where the last dialled phone was, and the secret that authenticates this PC
// to the rendezvous service. It lives in tokens.json under APPDATA/Myrtlewave.
//
// Several parts of the program hold their own copy; each change rewrites the whole file from
// the copy that made it, so the last write wins. The file and the registry value that keeps
// the secret are readable by the current user only. No diagnostic line ever shows a token or
// the secret.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/base/json.hpp"

namespace mw::net {

// The record of tokens.json, members in the order of the file.
struct TokenStoreData {
  std::string pc_id;
  std::string pc_name;
  std::map<std::string, std::string> tokens;  // phone name -> pairing token
  std::optional<std::string> last_phone_host;
  std::optional<std::uint16_t> last_phone_port;
  std::map<std::string, std::string> phones_by_ip;        // address text -> phone name
  std::map<std::string, std::string> tokens_by_phone_id;  // phone id -> pairing token
  std::vector<std::string> phone_initiated;               // phone ids, each at most once
  std::map<std::string, std::string> phone_id_by_name;    // session label -> phone id
  std::optional<std::string> rendezvous_secret;

  friend bool operator==(const TokenStoreData&, const TokenStoreData&) = default;
};

// The text of tokens.json: every key present (absent values as null), two-space indentation,
// no line break after the closing brace.
std::string encode_token_store(const TokenStoreData& data);
// One TokenStoreData followed by nothing but white space; unknown keys are ignored, a repeated
// key, a wrong type or anything trailing is an error.
std::expected<TokenStoreData, json::Error> decode_token_store(std::string_view text);

// How a copy came to be.
enum class TokenStoreOrigin {
  InMemory,     // no path: never written
  Loaded,       // read from its file
  Created,      // the file did not exist; it was written by the load
  Untouchable,  // the file could not be read or decoded; the load left it alone
};

// A loaded copy of the store and the path it saves to. A plain value: one task or thread at a
// time. Lookups return copies; updates save the whole store as documented.
class TokenStore {
 public:
  TokenStoreData data;
  std::optional<std::filesystem::path> path;
  TokenStoreOrigin origin = TokenStoreOrigin::InMemory;

  // Writes the whole store (see save_token_store).
  void save() const;

  // ---- lookups -------------------------------------------------------------------------------
  std::optional<std::string> token_for_name(std::string_view name) const;
  // The token filed under the phone id; else the one filed under the name, which is then also
  // filed under the phone id (and saved).
  std::optional<std::string> token_for_phone(std::string_view phone_id, std::string_view phone_name);
  bool is_paired(std::string_view phone_id, std::string_view phone_name) const;
  std::optional<std::string> phone_for_address(std::string_view address) const;
  std::optional<std::string> phone_id_for_name(std::string_view name) const;
  // Whether the phone behind `name` (or behind "<base>" for a name "<base> (<digits>)") opened
  // its sessions itself.
  bool is_phone_initiated(std::string_view name) const;
  // The names that hold a pairing token, sorted by their lower-case forms.
  std::vector<std::string> token_phone_names() const;

  // ---- updates -------------------------------------------------------------------------------
  void set_token_for_name(std::string_view name, std::string_view token);
  void set_token_for_phone_id(std::string_view phone_id, std::string_view token);
  void set_phone_id_for_name(std::string_view name, std::string_view phone_id);
  void set_phone_for_address(std::string_view address, std::string_view phone_name);
  void mark_phone_initiated(std::string_view phone_id);
  // Where the last dialled phone that accepted was; saves.
  void set_last_phone(std::string_view host, std::uint16_t port);
  // Moves the token filed under `old_name` to `new_name`; false (and no save) when the names
  // are equal or `old_name` holds no token.
  bool rename_phone(std::string_view old_name, std::string_view new_name);
  void forget_phone_tokens(std::string_view name);
  // Removes every address recorded for the phone name, ignoring ASCII case; always saves.
  void forget_phone_addresses(std::string_view name);
};

// APPDATA/Myrtlewave/tokens.json; absent when APPDATA is not set.
std::optional<std::filesystem::path> token_store_path();

// Loads a copy; never fails. A missing file gives the defaults (and writes them); a file that
// cannot be read or decoded is reported on standard error and left untouched by the load. The
// PC identity (pc_id from the machine GUID or a new UUID, pc_name from the computer name) is
// filled in and saved when it changed.
TokenStore load_token_store(const std::optional<std::filesystem::path>& path);

// Writes the store atomically, owner-only; failures are reported on standard error.
void save_token_store(const TokenStore& store);

// The rendezvous secret: the registry value (HKCU Software\Myrtlewave RendezvousSecret) when
// it holds one, else the store's, else a new one; kept in both places.
std::string load_rendezvous_secret(TokenStore& store);

// A random version-4 UUID text. The process ends when the system random generator fails: an
// identifier or secret is never made from guessable input.
std::string new_uuid_v4();

// ---- name lists (the notification relay's excluded names) ---------------------------------------

enum class AddNameResult { Added, AlreadyPresent, Empty };

// Trims the name; appends it unless empty or already present ignoring ASCII case.
AddNameResult add_name(std::vector<std::string>& list, std::string_view name);
// Every element trimmed, empty ones dropped, later duplicates (ASCII case ignored) dropped.
std::vector<std::string> normalize_names(const std::vector<std::string>& list);
// Removes every element equal to `name` ignoring ASCII case (no trimming).
bool remove_name(std::vector<std::string>& list, std::string_view name);

}  // namespace mw::net
