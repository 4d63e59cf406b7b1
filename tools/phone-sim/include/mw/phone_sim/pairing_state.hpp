// What the simulated phone remembers between runs: its own id and the pairing token it handed
// to each PC (by the PC's id). Kept in one owner-only JSON file.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace mw::phone_sim {

struct PairingState {
  std::string phone_id;
  std::map<std::string, std::string> tokens;  // PC id -> token this phone gave that PC
  std::optional<std::filesystem::path> path;   // none: kept in memory only
};

// A missing file gives a fresh state with a new phone id (saved at once); an unreadable or
// malformed file is an error, so a typo never silently unpairs the phone.
std::expected<PairingState, std::string> load_pairing_state(
    std::optional<std::filesystem::path> path);

// Writes the whole file atomically, owner-only (it holds secrets).
std::expected<void, std::string> save_pairing_state(const PairingState& state);

// A new pairing token: 32 random bytes in base64.
std::string new_pairing_token();

}  // namespace mw::phone_sim
