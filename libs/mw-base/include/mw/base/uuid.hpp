// Identifiers the system makes: random (version 4) UUIDs in their 36-character text form.
#pragma once

#include <string>
#include <string_view>

namespace mw {

// A new version-4 UUID as 8-4-4-4-12 lower-case hex. The bytes come from OpenSSL's generator;
// when it fails the process aborts: an identifier or secret is never made from weaker input.
std::string new_uuid();

// True for exactly 36 characters: lower-case hex digits in the groups 8-4-4-4-12 joined by
// hyphens (any version and variant).
bool is_uuid(std::string_view text);

}  // namespace mw
