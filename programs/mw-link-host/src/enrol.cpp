#include "mw/link/enrol.hpp"

#include <fmt/format.h>

#include "mw/base/base64.hpp"
#include "mw/base/log_text.hpp"
#include "mw/link/sha256.hpp"
#include "mw/win/random.hpp"

namespace mw::link {
namespace {

using mw::json::Value;

Bytes decode_or_empty(const Value* v) {
  if (!v || !v->is_string()) return {};
  auto bytes = mw::base64_decode(v->as_string());
  return bytes ? std::move(*bytes) : Bytes{};
}

Value refused(std::string_view reason) {
  return Value(Value::Object{{"status", Value("refused")}, {"reason", Value(reason)}});
}

void reply(AdmissionSteps& steps, ViewerId viewer, const Value& payload) {
  steps.push_back(SendSignal{auth_reply_frame(viewer, payload)});
}

// A refused proof ends the visit: the reason goes to the page, then the viewer is kicked.
void refuse_and_kick(AdmissionSteps& steps, ViewerId viewer, std::string_view reason,
                     std::string_view why) {
  steps.push_back(LogOut{fmt::format("[cred] viewer={}'s proof was refused: {}", viewer, why)});
  reply(steps, viewer, refused(reason));
  steps.push_back(KickViewer{viewer});
  steps.push_back(LogOut{fmt::format("[cred] viewer={} was disconnected", viewer)});
}

AdmissionSteps decide_enrolment(AdmissionContext ctx, ViewerId viewer, const EnrollPayload& p,
                                std::optional<bool> recorded_control, bool view_only) {
  AdmissionSteps steps;
  if (ctx.state.credential_viewers.contains(viewer)) {
    steps.push_back(LogErr{fmt::format(
        "[cred] viewer={} arrived with a credential and then offered a new key; refused", viewer)});
    reply(steps, viewer, refused("already known"));
    return steps;
  }
  const auto point = decode_public_key(p.public_key);
  if (!point) {
    steps.push_back(LogErr{fmt::format(
        "[cred] viewer={} offered a key that is not a P-256 point; refused", viewer)});
    reply(steps, viewer, refused("bad key"));
    return steps;
  }
  const bool flag = recorded_control.value_or(!view_only);
  const auto credential = enroll_credential(ctx.store, *point, flag);
  if (!credential) {
    steps.push_back(LogErr{fmt::format("[cred] viewer={}'s key could not be stored", viewer)});
    reply(steps, viewer, refused("bad key"));
    return steps;
  }
  const std::string id = credential_id(*credential);
  ctx.state.viewer_credentials[viewer] = id;
  steps.push_back(LogOut{fmt::format("[cred] viewer={} was remembered as {} (\"{}\")", viewer, id,
                                     credential->label)});
  steps.push_back(LogOut{fmt::format(
      "[cred] viewer={} is remembered as {}; asking the app for that, not the default", viewer,
      credential->can_control ? "allowed" : "watch-only")});
  steps.push_back(AskGrant{viewer, credential->can_control});
  reply(steps, viewer, remembered_reply(*credential, ctx.identity.host_id, ctx.host_spki_b64));
  return steps;
}

AdmissionSteps decide_proof(AdmissionContext ctx, ViewerId viewer, const ProofPayload& p,
                            MonoTime now) {
  AdmissionSteps steps;
  auto taken = take_challenge(ctx.state.challenges, viewer, p.nonce, now);
  if (!taken) {
    const auto reason = refusal_reason(taken.error());
    refuse_and_kick(steps, viewer, reason, reason);
    return steps;
  }
  // The credential comes from our own challenge, never from the payload.
  const auto credential = find_credential(ctx.store, *taken);
  if (!credential) {
    const auto reason = refusal_reason(ProofRefusal::UnknownBrowser);
    refuse_and_kick(steps, viewer, reason, reason);
    return steps;
  }
  const std::string id = credential_id(*credential);
  const auto key = parse_public_key(*credential);
  if (!key || !ecdsa_verify(*key, mw::as_bytes(credential_message(id, p.nonce)), p.signature)) {
    const auto reason = refusal_reason(ProofRefusal::BadSignature);
    refuse_and_kick(steps, viewer, reason, reason);
    return steps;
  }
  ctx.state.viewer_credentials[viewer] = id;
  touch_last_seen(ctx.store, credential->n);
  steps.push_back(
      LogOut{fmt::format("[cred] viewer={} proved {} (\"{}\")", viewer, id, credential->label)});
  reply(steps, viewer,
        Value(Value::Object{{"status", Value("ok")},
                            {"credential", Value(id)},
                            {"label", Value(credential->label)}}));
  return steps;
}

}  // namespace

AuthPayload parse_auth_payload(const Value& payload) {
  if (const Value* enroll = payload.find("enroll")) {
    return EnrollPayload{decode_or_empty(enroll->find("publicKey"))};
  }
  if (const Value* proof = payload.find("proof")) {
    const Value* nonce = proof->find("nonce");
    return ProofPayload{nonce && nonce->is_string() ? nonce->as_string() : std::string(),
                        decode_or_empty(proof->find("signature"))};
  }
  return UnknownPayload{};
}

std::string_view refusal_reason(ProofRefusal refusal) {
  switch (refusal) {
    case ProofRefusal::NonceAlreadyUsed: return "nonce already used";
    case ProofRefusal::StaleChallenge: return "stale challenge";
    case ProofRefusal::ChallengeExpired: return "challenge expired";
    case ProofRefusal::BadSignature: return "bad signature";
    case ProofRefusal::UnknownBrowser: return "unknown browser";
  }
  return "bad signature";
}

std::string issue_challenge(PendingChallenges& pending, ViewerId viewer,
                            std::string credential_id, MonoTime now) {
  std::array<std::uint8_t, 16> bytes;
  mw::win::system_random(bytes);  // ends the process on failure; never a weaker nonce
  std::string nonce = to_hex(bytes);
  pending[viewer] = PendingChallenge{nonce, std::move(credential_id), now};
  return nonce;
}

std::expected<std::string, ProofRefusal> take_challenge(PendingChallenges& pending,
                                                        ViewerId viewer, std::string_view nonce,
                                                        MonoTime now) {
  auto it = pending.find(viewer);
  if (it == pending.end()) return std::unexpected(ProofRefusal::NonceAlreadyUsed);
  PendingChallenge challenge = std::move(it->second);
  pending.erase(it);
  if (challenge.nonce != nonce) return std::unexpected(ProofRefusal::StaleChallenge);
  if (now - challenge.issued > kChallengeLifetime) {
    return std::unexpected(ProofRefusal::ChallengeExpired);
  }
  return std::move(challenge.credential_id);
}

void forget_challenge(PendingChallenges& pending, ViewerId viewer) { pending.erase(viewer); }

std::vector<ViewerId> expired_challenges(const PendingChallenges& pending, MonoTime now) {
  std::vector<ViewerId> out;
  for (const auto& [viewer, challenge] : pending) {
    if (now - challenge.issued > kChallengeLifetime) out.push_back(viewer);
  }
  return out;
}

std::string host_message(std::string_view host_id, std::string_view nonce) {
  return fmt::format("{}{}|{}", kHostSignatureLabel, host_id, nonce);
}

std::string credential_message(std::string_view credential_id, std::string_view nonce) {
  return fmt::format("{}{}|{}", kCredentialSignatureLabel, credential_id, nonce);
}

std::optional<PublicPoint> parse_public_key(const Credential& credential) {
  auto bytes = mw::base64_decode(credential.public_key);
  if (!bytes) return std::nullopt;
  return decode_public_key(*bytes);
}

Value remembered_reply(const Credential& credential, std::string_view host_id,
                       std::string_view host_spki_b64) {
  return Value(Value::Object{{"status", Value("remembered")},
                             {"credential", Value(credential_id(credential))},
                             {"label", Value(credential.label)},
                             {"hostId", Value(host_id)},
                             {"hostSpki", Value(host_spki_b64)}});
}

std::string challenge_reply(ViewerId viewer, std::string_view nonce, std::string_view host_id,
                            std::string_view host_spki_b64, std::string_view host_signature_b64) {
  return auth_reply_frame(viewer, Value(Value::Object{{"status", Value("challenge")},
                                                      {"nonce", Value(nonce)},
                                                      {"hostId", Value(host_id)},
                                                      {"hostSpki", Value(host_spki_b64)},
                                                      {"hostSignature", Value(host_signature_b64)}}));
}

std::string auth_reply_frame(ViewerId viewer, const Value& payload) {
  return mw::json::to_string(Value(Value::Object{{"type", Value("authReply")},
                                                 {"viewer", Value(std::uint64_t{viewer})},
                                                 {"payload", payload}}),
                             mw::json::Style::SortedKeys);
}

AdmissionSteps decide_credential_joined(AdmissionContext ctx, ViewerId viewer,
                                        std::string_view credential_id_text, MonoTime now) {
  AdmissionSteps steps;
  const std::string shown = mw::escape_for_log(credential_id_text);  // the page chose this text
  const bool revoked = is_revoked(ctx.store, credential_id_text);
  const auto credential = find_credential(ctx.store, credential_id_text);
  if (!revoked && !credential) {
    steps.push_back(LogOut{fmt::format(
        "[cred] viewer={} named {}, which this computer does not remember; it is not claimed",
        viewer, shown)});
    return steps;
  }
  ctx.state.credential_viewers.insert(viewer);
  steps.push_back(ClaimViewer{viewer});
  if (revoked) {
    steps.push_back(LogOut{fmt::format(
        "[cred] viewer={} presented {}, which was revoked; refusing and closing", viewer, shown)});
    reply(steps, viewer, Value(Value::Object{{"status", Value("revoked")}}));
    steps.push_back(KickViewer{viewer});
    steps.push_back(LogOut{fmt::format("[cred] viewer={} was disconnected", viewer)});
    return steps;
  }
  const std::string nonce =
      issue_challenge(ctx.state.challenges, viewer, credential_id(*credential), now);
  const auto signature =
      sign_with_identity(ctx.identity, host_message(ctx.identity.host_id, nonce));
  if (!signature) {
    steps.push_back(LogErr{fmt::format(
        "[cred] viewer={} could not be challenged: the host key did not sign", viewer)});
    return steps;
  }
  steps.push_back(SendSignal{challenge_reply(viewer, nonce, ctx.identity.host_id,
                                             ctx.host_spki_b64, mw::base64_encode(*signature))});
  steps.push_back(LogOut{fmt::format("[cred] viewer={} was challenged for cred-{} ({})", viewer,
                                     credential->n, credential->label)});
  return steps;
}

AdmissionSteps decide_auth_frame(AdmissionContext ctx, ViewerId viewer, const Value& payload,
                                 std::optional<bool> recorded_control, bool view_only,
                                 MonoTime now) {
  const AuthPayload parsed = parse_auth_payload(payload);
  if (const auto* enroll = std::get_if<EnrollPayload>(&parsed)) {
    return decide_enrolment(ctx, viewer, *enroll, recorded_control, view_only);
  }
  if (const auto* proof = std::get_if<ProofPayload>(&parsed)) {
    return decide_proof(ctx, viewer, *proof, now);
  }
  return {LogErr{fmt::format("[cred] viewer={} sent an auth payload this build does not know",
                             viewer)}};
}

AdmissionSteps expire_challenges(AdmissionState& state, MonoTime now) {
  AdmissionSteps steps;
  for (ViewerId viewer : expired_challenges(state.challenges, now)) {
    forget_challenge(state.challenges, viewer);
    refuse_and_kick(steps, viewer, refusal_reason(ProofRefusal::ChallengeExpired),
                    "no answer to its challenge within 60 s");
  }
  return steps;
}

bool session_allowed(const AdmissionState& state, ViewerId viewer) {
  return !state.credential_viewers.contains(viewer) || state.viewer_credentials.contains(viewer);
}

void forget_viewer(AdmissionState& state, ViewerId viewer) {
  state.challenges.erase(viewer);
  state.viewer_credentials.erase(viewer);
  state.credential_viewers.erase(viewer);
}

}  // namespace mw::link
