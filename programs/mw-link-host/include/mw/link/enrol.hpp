// The remembered-browser protocol on the host's side: enrolment of a browser key, the signed
// challenge for a returning browser and the check of its proof.
//
// The decisions are made here, as plain functions over the admission state; the room calls
// them under its lock and carries out the returned steps in order (log, send, claim, ask the
// app, kick). Time is passed in, so tests never wait for a challenge to age.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/base/json.hpp"
#include "mw/link/creds.hpp"
#include "mw/link/identity.hpp"

namespace mw::link {

using MonoTime = std::chrono::steady_clock::time_point;

// A challenge may be answered up to and including this age.
inline constexpr std::chrono::seconds kChallengeLifetime{60};

// Prefixes of the two signed texts, so a signature over one can never pass as the other. The
// viewer page uses the very same two texts.
inline constexpr std::string_view kHostSignatureLabel = "myrtlewave-host|";
inline constexpr std::string_view kCredentialSignatureLabel = "myrtlewave-browser-v1|";
static_assert(kHostSignatureLabel.size() == 16 && kCredentialSignatureLabel.size() == 22);

// ---- payloads ------------------------------------------------------------------------------

struct EnrollPayload {
  Bytes public_key;  // empty when missing or not base64
};
struct ProofPayload {
  std::string nonce;  // empty when missing
  Bytes signature;    // empty when missing or not base64
};
struct UnknownPayload {};
using AuthPayload = std::variant<UnknownPayload, EnrollPayload, ProofPayload>;

// "enroll" wins over "proof" when both are present.
AuthPayload parse_auth_payload(const mw::json::Value& payload);

enum class ProofRefusal { NonceAlreadyUsed, StaleChallenge, ChallengeExpired, BadSignature, UnknownBrowser };
std::string_view refusal_reason(ProofRefusal refusal);

// ---- challenges ----------------------------------------------------------------------------

struct PendingChallenge {
  std::string nonce;          // 32 lower-case hexadecimal digits
  std::string credential_id;  // "cred-<n>"
  MonoTime issued;
};
using PendingChallenges = std::map<ViewerId, PendingChallenge>;

// A fresh 128-bit nonce for the viewer, replacing any older challenge of that viewer.
std::string issue_challenge(PendingChallenges& pending, ViewerId viewer,
                            std::string credential_id, MonoTime now);
// The challenge's credential id; the viewer's challenge is gone afterwards in every case.
std::expected<std::string, ProofRefusal> take_challenge(PendingChallenges& pending,
                                                        ViewerId viewer, std::string_view nonce,
                                                        MonoTime now);
void forget_challenge(PendingChallenges& pending, ViewerId viewer);
// Viewers whose challenge is older than kChallengeLifetime (ascending).
std::vector<ViewerId> expired_challenges(const PendingChallenges& pending, MonoTime now);

// ---- texts and frames ----------------------------------------------------------------------

std::string host_message(std::string_view host_id, std::string_view nonce);
std::string credential_message(std::string_view credential_id, std::string_view nonce);
std::optional<PublicPoint> parse_public_key(const Credential& credential);

mw::json::Value remembered_reply(const Credential& credential, std::string_view host_id,
                                 std::string_view host_spki_b64);
std::string challenge_reply(ViewerId viewer, std::string_view nonce, std::string_view host_id,
                            std::string_view host_spki_b64, std::string_view host_signature_b64);
// {"payload":...,"type":"authReply","viewer":id}, compact, keys ascending at every level.
std::string auth_reply_frame(ViewerId viewer, const mw::json::Value& payload);

// ---- admission decisions -------------------------------------------------------------------

// The room's admission state (all of it under the room's lock).
struct AdmissionState {
  PendingChallenges challenges;
  std::map<ViewerId, std::string> viewer_credentials;  // viewer -> credential id it proved/enrolled
  std::set<ViewerId> credential_viewers;               // arrived by credential and were claimed
};

// What the room does, in order.
struct LogOut { std::string line; };
struct LogErr { std::string line; };
struct SendSignal { std::string text; };            // one text frame to the signalling service
struct ClaimViewer { ViewerId viewer; };            // the "claim" frame
struct AskGrant { ViewerId viewer; bool can_control; };  // the grant request to the app
struct KickViewer { ViewerId viewer; };             // kick_viewer, which also forgets the viewer
using AdmissionStep = std::variant<LogOut, LogErr, SendSignal, ClaimViewer, AskGrant, KickViewer>;
using AdmissionSteps = std::vector<AdmissionStep>;

struct AdmissionContext {
  const HostIdentity& identity;
  std::string_view host_spki_b64;  // computed once when the room starts
  CredentialStore& store;
  AdmissionState& state;
};

// "credential-joined": claim and challenge a remembered browser, refuse a revoked one, leave
// an unknown one alone.
AdmissionSteps decide_credential_joined(AdmissionContext ctx, ViewerId viewer,
                                        std::string_view credential_id, MonoTime now);

// "auth": an enrolment or a proof. `recorded_control` is the control decision the room already
// holds for the viewer, if any; `view_only` is the host's default.
AdmissionSteps decide_auth_frame(AdmissionContext ctx, ViewerId viewer,
                                 const mw::json::Value& payload,
                                 std::optional<bool> recorded_control, bool view_only,
                                 MonoTime now);

// Unanswered challenges older than their lifetime: each viewer is told "challenge expired" and
// kicked. The room calls this from a periodic tick.
AdmissionSteps expire_challenges(AdmissionState& state, MonoTime now);

// A viewer that arrived by credential gets no session (no answer to its offer, no control)
// until it has proved its key.
bool session_allowed(const AdmissionState& state, ViewerId viewer);

// On viewer-left and on every kick: drops the viewer's challenge, credential and mark.
void forget_viewer(AdmissionState& state, ViewerId viewer);

}  // namespace mw::link
