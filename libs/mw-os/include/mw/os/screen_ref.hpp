// Observations of a window's elements and the references the phone gets for them: the store of
// recent observations, the identity comparison, the page of ScreenElements, and the resolution
// of a reference against the live window into one element or a reason to re-observe.
//
// Synchronous; the store's callers hold its lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/os/uia.hpp"
#include "mw/protocol/screen_messages.hpp"

namespace mw::os {

struct Observation {
  std::string id;
  std::string window_id;
  std::map<std::size_t, ElementIdentity> identities;  // only the elements that got a reference
  std::uint32_t pid = 0;
  bool operator==(const Observation&) const = default;
};

struct ObservationStore {
  struct Last {
    std::vector<ElementIdentity> identities;
    std::string window_id;
    std::uint32_t pid = 0;
    bool operator==(const Last&) const = default;
  };
  std::vector<Observation> observations;  // newest first
  std::optional<Last> last;
  std::string last_id;
  std::size_t limit = 8;
  bool operator==(const ObservationStore&) const = default;
};

inline constexpr std::size_t kElementsPerPage = 40;

protocol::ScreenElements record_observation(ObservationStore& store, const ObservationSnapshot& snapshot,
                                            std::string_view observation_id, std::uint64_t page);

struct ObservationIndex {
  std::string id;
  std::map<std::size_t, std::string> refs;
  std::map<std::size_t, ElementIdentity> identities;
  bool reused = false;
};
ObservationIndex build_observation_index(ObservationStore& store, std::uint32_t pid, std::string_view window_id,
                                         const std::vector<ElementIdentity>& identities, bool complete,
                                         std::string_view observation_id);

struct MintedRefs {
  std::map<std::size_t, std::string> refs;
  std::map<std::size_t, ElementIdentity> identities;
};
MintedRefs mint_element_refs(const std::vector<ElementIdentity>& identities, std::string_view observation_id,
                             bool complete);

enum class IdentityMatch : std::uint8_t { Match, Mismatch, Undecided };
IdentityMatch match_element_identity(const ElementIdentity& recorded, const ElementIdentity& live);

struct ParsedRef {
  std::string observation_id;
  std::uint64_t index = 0;
  bool operator==(const ParsedRef&) const = default;
};
std::optional<ParsedRef> parse_element_ref(std::string_view text);

struct RefResolution {
  enum class Kind : std::uint8_t { Found, Stale, Ambiguous, Unreadable };
  Kind kind = Kind::Stale;
  std::string text;
  std::size_t index = 0;  // the live element, for Found
  bool operator==(const RefResolution&) const = default;
};
RefResolution resolve_element_ref(const std::vector<Observation>& held, std::string_view ref, std::uint32_t live_pid,
                                  std::string_view live_window_id, const std::vector<ElementIdentity>& live);

}  // namespace mw::os
