#include "mw/os/screen_ref.hpp"

#include <gtest/gtest.h>

namespace mw::os {
namespace {

using Kind = RefResolution::Kind;

ObservedElement element(std::string role, std::string name, std::string id = {}, ElementFrame frame = {0, 0, 0.1, 0.1}) {
  ObservedElement e;
  e.identity = make_identity(role, IdentityField::of(id), IdentityField::of(name), IdentityField::unreadable(), {});
  e.role = std::move(role);
  e.title = std::move(name);
  if (!id.empty()) e.identifier = id;
  e.frame = frame;
  return e;
}

ObservationSnapshot snapshot(std::vector<ObservedElement> elements, std::string window = "7:100", std::uint32_t pid = 7,
                             bool complete = true) {
  return {std::move(window), std::move(elements), pid, complete};
}

std::vector<std::optional<std::string>> refs_of(const protocol::ScreenElements& page) {
  std::vector<std::optional<std::string>> out;
  for (const auto& e : page.elements) out.push_back(e.ref);
  return out;
}

std::vector<ElementIdentity> identities(const ObservationSnapshot& s) {
  std::vector<ElementIdentity> out;
  for (const auto& e : s.elements) out.push_back(e.identity);
  return out;
}

TEST(ParseElementRef, OnlyTheShortestFormWithOneHash) {
  const struct {
    const char* text;
    std::optional<ParsedRef> want;
  } cases[] = {
      {"snap:abc#0", ParsedRef{"abc", 0}},
      {"snap:1700000000000000000-4#17", ParsedRef{"1700000000000000000-4", 17}},
      {"snap:x#18446744073709551615", ParsedRef{"x", 18446744073709551615ull}},
      {"snap:#3", std::nullopt},      {"snap:abc#", std::nullopt},     {"snap:a#b#3", std::nullopt},
      {"snap:abc#03", std::nullopt},  {"snap:abc#00", std::nullopt},   {"Snap:abc#3", std::nullopt},
      {"snap:abc#+7", std::nullopt},  {"snap:abc#-7", std::nullopt},   {"snap:abc#1 ", std::nullopt},
      {"snap:abc3", std::nullopt},    {"snap:", std::nullopt},         {"snap", std::nullopt},
      {"snap:x#18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_element_ref(c.text), c.want) << c.text;
}

TEST(MatchElementIdentity, RecordedTextFieldsDecide) {
  const auto text = IdentityField::of;
  const ElementIdentity recorded{"AXButton", text("save"), text("Save"), {}};
  const struct {
    ElementIdentity live;
    IdentityMatch want;
  } cases[] = {
      {{"AXButton", text("save"), text("Save"), text("extra help")}, IdentityMatch::Match},
      {{"AXLink", text("save"), text("Save"), {}}, IdentityMatch::Mismatch},
      {{"AXButton", text("save"), text("Save as"), {}}, IdentityMatch::Mismatch},
      {{"AXButton", {}, text("Save"), {}}, IdentityMatch::Mismatch},
      {{"AXButton", text("save"), IdentityField::unreadable(), {}}, IdentityMatch::Undecided},
      {{"AXButton", text("SAVE"), IdentityField::unreadable(), {}}, IdentityMatch::Mismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(match_element_identity(recorded, c.live), c.want);
}

TEST(RecordObservation, RefsGoOnlyToUniqueReadableIdentities) {
  ObservationStore store;
  auto s = snapshot({element("AXButton", "OK"), element("AXButton", "OK"), element("AXButton", "Cancel"),
                     element("AXCheckBox", "Agree"), element("AXButton", "")});
  const auto page = record_observation(store, s, "100-0", 0);
  EXPECT_EQ(refs_of(page), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "snap:100-0#2",
                                                                     std::nullopt, std::nullopt}));
  EXPECT_EQ(page.snapshot_id, "100-0");
  EXPECT_EQ(page.total_count, 5);
  EXPECT_EQ(page.elements[2].id, 3);

  // An unchanged window keeps the earlier id and refs; the store gains nothing.
  const auto again = record_observation(store, s, "200-1", 0);
  EXPECT_EQ(again.snapshot_id, "100-0");
  EXPECT_EQ(refs_of(again), refs_of(page));
  EXPECT_EQ(store.observations.size(), 1u);

  // A walk that stopped early mints nothing, although every element is listed.
  s.complete = false;
  ObservationStore other;
  const auto partial = record_observation(other, s, "300-2", 0);
  EXPECT_EQ(partial.elements.size(), 5u);
  EXPECT_EQ(refs_of(partial), std::vector<std::optional<std::string>>(5));
}

TEST(RecordObservation, PagesAndTheFailedPage) {
  const auto many = [](std::size_t n) {
    std::vector<ObservedElement> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back(element("AXButton", "B" + std::to_string(i)));
    return snapshot(std::move(list));
  };
  const struct {
    std::size_t count;
    std::uint64_t asked;
    std::int64_t page, pages;
    std::vector<std::int64_t> ids;  // first and last
  } cases[] = {
      {41, 0, 0, 2, {1, 40}}, {41, 1, 1, 2, {41, 41}}, {41, 7, 1, 2, {41, 41}},
      {40, 5, 0, 1, {1, 40}}, {81, 2, 2, 3, {81, 81}}, {0, 3, 0, 1, {}},
  };
  for (const auto& c : cases) {
    ObservationStore store;
    const auto page = record_observation(store, many(c.count), "o", c.asked);
    EXPECT_EQ(page.page, c.page) << c.count << " " << c.asked;
    EXPECT_EQ(page.page_count, c.pages);
    std::vector<std::int64_t> ids;
    if (!page.elements.empty()) ids = {page.elements.front().id, page.elements.back().id};
    EXPECT_EQ(ids, c.ids);
  }
  // Titles are cut at 60 characters, not bytes.
  ObservationStore store;
  std::string long_title;
  for (int i = 0; i < 70; ++i) long_title += "é";
  const auto page = record_observation(store, snapshot({element("AXButton", long_title)}), "o", 0);
  EXPECT_EQ(page.elements[0].title.size(), 120u);

  const auto failed = record_observation(store, ObservationSnapshot{}, "o2", 0);
  EXPECT_EQ(failed, (protocol::ScreenElements{{}, std::nullopt, 0, 1, std::nullopt}));
  EXPECT_EQ(store.observations.size(), 1u);
}

TEST(ResolveElementRef, ResolutionTexts) {
  ObservationStore store;
  const auto first = snapshot({element("AXButton", "Save", "", {0, 0, 0.1, 0.1}), element("AXButton", "Open")});
  const auto page = record_observation(store, first, "o1", 0);
  const std::string save = *page.elements[0].ref;
  const auto held = store.observations;

  const auto moved = snapshot({element("AXButton", "Open"), element("AXButton", "Save", "", {0.5, 0.5, 0.1, 0.1})});
  auto unreadable = first;
  unreadable.elements[0].identity.label = IdentityField::unreadable();
  const struct {
    const char* what;
    std::string ref;
    std::uint32_t pid;
    std::string window;
    ObservationSnapshot live;
    RefResolution want;
  } cases[] = {
      {"moved only", save, 7, "7:100", moved, {Kind::Found, "pressed by identity", 1}},
      {"renamed", save, 7, "7:100", snapshot({element("AXButton", "Save as")}),
       {Kind::Stale, "the element is no longer in the window; re-observe", 0}},
      {"twin", save, 7, "7:100", snapshot({element("AXButton", "Save"), element("AXButton", "Save")}),
       {Kind::Ambiguous, "2 elements now match that identity; re-observe", 0}},
      {"unreadable", save, 7, "7:100", unreadable,
       {Kind::Unreadable, "a field this ref records could not be read; re-observe", 0}},
      {"other window", save, 7, "7:200", first,
       {Kind::Stale, "the observation was taken from another window; re-observe", 0}},
      {"other app", save, 8, "8:300", first,
       {Kind::Stale, "the observation was taken from another app; re-observe", 0}},
      {"never named", "snap:o1#5", 7, "7:100", first,
       {Kind::Stale, "this ref never named an element in that observation", 0}},
      {"not held", "snap:o0#0", 7, "7:100", first,
       {Kind::Stale, "the observation this ref came from is no longer held; re-observe", 0}},
      {"not minted here", "snap:o1#00", 7, "7:100", first, {Kind::Stale, "the ref is not one this receiver minted", 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_element_ref(held, c.ref, c.pid, c.window, identities(c.live)), c.want) << c.what;
  }
}

TEST(ObservationStore, KeepsTheEightNewestChangedObservations) {
  ObservationStore store;
  std::vector<std::string> refs;
  for (int i = 0; i < 9; ++i) {
    const auto s = snapshot({element("AXButton", "Save"), element("AXButton", "Step " + std::to_string(i))});
    refs.push_back(*record_observation(store, s, "o" + std::to_string(i), 0).elements[0].ref);
  }
  ASSERT_EQ(store.observations.size(), 8u);
  EXPECT_EQ(store.observations.front().id, "o8");
  EXPECT_EQ(store.observations.back().id, "o1");
  const auto live = identities(snapshot({element("AXButton", "Save")}));
  EXPECT_EQ(resolve_element_ref(store.observations, refs[0], 7, "7:100", live).text,
            "the observation this ref came from is no longer held; re-observe");
  EXPECT_EQ(resolve_element_ref(store.observations, refs[1], 7, "7:100", live).kind, Kind::Found);
}

}  // namespace
}  // namespace mw::os
