#include "mw/phone_sim/pairing_state.hpp"

#include <tuple>

#include <fmt/format.h>

#include "mw/base/files.hpp"
#include "mw/base/json.hpp"
#include "mw/base/uuid.hpp"
#include "mw/protocol/peer_auth.hpp"

namespace mw::phone_sim {
namespace {
struct StateFile {
  std::string phone_id;
  std::map<std::string, std::string> tokens;
};
}  // namespace
}  // namespace mw::phone_sim

template <>
struct mw::json::Describe<mw::phone_sim::StateFile> {
  using T = mw::phone_sim::StateFile;
  static constexpr std::string_view name = "PhoneSimState";
  static auto fields() {
    return std::tuple{field("phoneId", &T::phone_id),
                      field("tokens", &T::tokens, std::map<std::string, std::string>{})};
  }
};

namespace mw::phone_sim {

std::string new_pairing_token() {
  // Same shape as the protocol's nonces: 32 bytes from the system generator, base64.
  return mw::protocol::make_hello_nonce();
}

std::expected<PairingState, std::string> load_pairing_state(std::optional<std::filesystem::path> path) {
  PairingState state;
  state.path = path;
  if (!path) {
    state.phone_id = mw::new_uuid();
    return state;
  }
  auto text = mw::read_file(*path);
  if (!text) {
    if (text.error() != std::errc::no_such_file_or_directory) {
      return std::unexpected(fmt::format("{}: {}", path->string(), text.error().message()));
    }
    state.phone_id = mw::new_uuid();
    if (auto saved = save_pairing_state(state); !saved) return std::unexpected(saved.error());
    return state;
  }
  auto file = mw::json::from_string<StateFile>(*text);
  if (!file) return std::unexpected(fmt::format("{}: {}", path->string(), file.error().text()));
  if (file->phone_id.empty()) return std::unexpected(fmt::format("{}: empty phoneId", path->string()));
  state.phone_id = std::move(file->phone_id);
  state.tokens = std::move(file->tokens);
  return state;
}

std::expected<void, std::string> save_pairing_state(const PairingState& state) {
  if (!state.path) return {};
  if (auto parent = state.path->parent_path(); !parent.empty()) {
    if (auto made = mw::create_directories(parent, 0700); !made) {
      return std::unexpected(fmt::format("{}: {}", parent.string(), made.error().message()));
    }
  }
  const StateFile file{state.phone_id, state.tokens};
  auto text = mw::json::to_string(file, mw::json::Style::Pretty);
  if (auto w = mw::write_file_atomic(*state.path, text, {.owner_only = true}); !w) {
    return std::unexpected(fmt::format("{}: {}", state.path->string(), w.error().message()));
  }
  return {};
}

}  // namespace mw::phone_sim
