#include "mw/os/screen_ref.hpp"

#include <algorithm>
#include <charconv>

#include "mw/base/text.hpp"

namespace mw::os {
namespace {

constexpr std::string_view kRefPrefix = "snap:";

std::string ref_text(std::string_view id, std::size_t index) {
  return std::string(kRefPrefix) + std::string(id) + "#" + std::to_string(index);
}

protocol::ScreenElements failed_page() {
  protocol::ScreenElements page;
  page.page = 0;
  page.page_count = 1;
  return page;
}

}  // namespace

protocol::ScreenElements record_observation(ObservationStore& store, const ObservationSnapshot& snapshot,
                                            std::string_view observation_id, std::uint64_t page) {
  if (snapshot.window_id.empty()) return failed_page();
  std::vector<ElementIdentity> identities;
  identities.reserve(snapshot.elements.size());
  for (const auto& e : snapshot.elements) identities.push_back(e.identity);
  const auto index = build_observation_index(store, snapshot.pid, snapshot.window_id, identities,
                                             snapshot.complete, observation_id);

  const std::size_t n = snapshot.elements.size();
  protocol::ScreenElements out;
  std::size_t first = 0;
  std::size_t end = n;
  if (n <= kElementsPerPage) {
    out.page = 0;
    out.page_count = 1;
  } else {
    const std::size_t pages = (n + kElementsPerPage - 1) / kElementsPerPage;
    const std::size_t chosen = static_cast<std::size_t>(std::min<std::uint64_t>(page, pages - 1));
    out.page = static_cast<std::int64_t>(chosen);
    out.page_count = static_cast<std::int64_t>(pages);
    first = chosen * kElementsPerPage;
    end = std::min(first + kElementsPerPage, n);
  }
  out.elements.reserve(end - first);
  for (std::size_t i = first; i < end; ++i) {
    const auto& e = snapshot.elements[i];
    protocol::ScreenElement s;
    s.id = static_cast<std::int64_t>(i + 1);
    s.role = e.role;
    s.title = std::string(mw::first_chars(e.title, 60));
    s.identifier = e.identifier;
    if (auto r = index.refs.find(i); r != index.refs.end()) s.ref = r->second;
    s.x = e.frame.x;
    s.y = e.frame.y;
    s.width = e.frame.width;
    s.height = e.frame.height;
    out.elements.push_back(std::move(s));
  }
  out.snapshot_id = index.id;
  out.total_count = static_cast<std::int64_t>(n);
  return out;
}

ObservationIndex build_observation_index(ObservationStore& store, std::uint32_t pid, std::string_view window_id,
                                         const std::vector<ElementIdentity>& identities, bool complete,
                                         std::string_view observation_id) {
  const bool unchanged = store.last && store.last->pid == pid && store.last->window_id == window_id &&
                         store.last->identities == identities;
  ObservationIndex out;
  if (unchanged) {
    out.id = store.last_id;
    auto minted = mint_element_refs(identities, out.id, complete);
    out.refs = std::move(minted.refs);
    out.identities = std::move(minted.identities);
    out.reused = true;
    return out;
  }
  out.id = std::string(observation_id);
  auto minted = mint_element_refs(identities, out.id, complete);
  out.refs = std::move(minted.refs);
  out.identities = std::move(minted.identities);

  Observation obs{out.id, std::string(window_id), out.identities, pid};
  std::erase_if(store.observations, [&](const Observation& o) { return o.id == obs.id; });
  const bool was_full = store.observations.size() >= store.limit;
  store.observations.insert(store.observations.begin(), std::move(obs));
  if (was_full && store.observations.size() > store.limit) store.observations.resize(store.limit);
  store.last = ObservationStore::Last{identities, std::string(window_id), pid};
  store.last_id = out.id;
  return out;
}

MintedRefs mint_element_refs(const std::vector<ElementIdentity>& identities, std::string_view observation_id,
                             bool complete) {
  MintedRefs out;
  if (!complete) return out;
  for (std::size_t i = 0; i < identities.size(); ++i) {
    const auto& mine = identities[i];
    if (!mine.identifier.is_text() && !mine.label.is_text() && !mine.description.is_text()) continue;
    std::size_t matches = 0;
    std::optional<std::size_t> matched;
    bool undecided = false;
    for (std::size_t j = 0; j < identities.size(); ++j) {
      switch (match_element_identity(mine, identities[j])) {
        case IdentityMatch::Match:
          ++matches;
          matched = j;
          break;
        case IdentityMatch::Undecided: undecided = true; break;
        case IdentityMatch::Mismatch: break;
      }
    }
    if (matches != 1 || undecided || matched != i) continue;
    out.refs.emplace(i, ref_text(observation_id, i));
    out.identities.emplace(i, mine);
  }
  return out;
}

IdentityMatch match_element_identity(const ElementIdentity& a, const ElementIdentity& b) {
  if (a.role != b.role) return IdentityMatch::Mismatch;
  bool mismatch = false;
  bool undecided = false;
  for (auto field : {&ElementIdentity::identifier, &ElementIdentity::label, &ElementIdentity::description}) {
    const IdentityField& fa = a.*field;
    const IdentityField& fb = b.*field;
    if (!fa.is_text()) continue;
    if (fb.state == IdentityField::State::Unreadable) undecided = true;
    else if (fb.state == IdentityField::State::Absent || fb.text != fa.text) mismatch = true;
  }
  if (mismatch) return IdentityMatch::Mismatch;
  return undecided ? IdentityMatch::Undecided : IdentityMatch::Match;
}

std::optional<ParsedRef> parse_element_ref(std::string_view text) {
  if (text.size() < kRefPrefix.size() || !text.starts_with(kRefPrefix)) return std::nullopt;
  const std::string_view rest = text.substr(kRefPrefix.size());
  const auto hash = rest.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view id = rest.substr(0, hash);
  const std::string_view digits = rest.substr(hash + 1);
  if (id.empty() || id.find('#') != std::string_view::npos) return std::nullopt;
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ParsedRef{std::string(id), index};
}

RefResolution resolve_element_ref(const std::vector<Observation>& held, std::string_view ref, std::uint32_t live_pid,
                                  std::string_view live_window_id, const std::vector<ElementIdentity>& live) {
  using Kind = RefResolution::Kind;
  const auto parsed = parse_element_ref(ref);
  if (!parsed) return {Kind::Stale, "the ref is not one this receiver minted", 0};
  const auto obs = std::find_if(held.begin(), held.end(),
                                [&](const Observation& o) { return o.id == parsed->observation_id; });
  if (obs == held.end()) return {Kind::Stale, "the observation this ref came from is no longer held; re-observe", 0};
  if (obs->pid != live_pid) return {Kind::Stale, "the observation was taken from another app; re-observe", 0};
  if (obs->window_id != live_window_id) {
    return {Kind::Stale, "the observation was taken from another window; re-observe", 0};
  }
  const auto recorded = parsed->index <= SIZE_MAX ? obs->identities.find(static_cast<std::size_t>(parsed->index))
                                                  : obs->identities.end();
  if (recorded == obs->identities.end()) {
    return {Kind::Stale, "this ref never named an element in that observation", 0};
  }
  std::vector<std::size_t> matches;
  std::size_t undecided = 0;
  for (std::size_t i = 0; i < live.size(); ++i) {
    switch (match_element_identity(recorded->second, live[i])) {
      case IdentityMatch::Match: matches.push_back(i); break;
      case IdentityMatch::Undecided: ++undecided; break;
      case IdentityMatch::Mismatch: break;
    }
  }
  if (matches.size() == 1 && undecided == 0) return {Kind::Found, "pressed by identity", matches.front()};
  if (matches.size() >= 2) {
    return {Kind::Ambiguous, std::to_string(matches.size()) + " elements now match that identity; re-observe", 0};
  }
  if (undecided > 0) return {Kind::Unreadable, "a field this ref records could not be read; re-observe", 0};
  return {Kind::Stale, "the element is no longer in the window; re-observe", 0};
}

}  // namespace mw::os
