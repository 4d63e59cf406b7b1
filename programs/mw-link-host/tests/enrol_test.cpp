// The remembered-browser exchange end to end, with OpenSSL standing in for the browser's
// Web Crypto (P-256 keys exported as SubjectPublicKeyInfo, raw r||s signatures).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>

#include "mw/base/base64.hpp"
#include "mw/link/enrol.hpp"
#include "mw/link/sha256.hpp"

namespace mw::link {
namespace {

namespace fs = std::filesystem;
using mw::json::Value;
using namespace std::chrono_literals;

// A browser's key pair, the way the viewer page holds it.
class Browser {
 public:
  Browser() : key_(EVP_EC_gen("P-256")) {}
  ~Browser() { EVP_PKEY_free(key_); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  Bytes spki() const {
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key_, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
  }
  std::string sign(std::string_view text) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_);
    EVP_DigestSign(ctx, nullptr, &len, as_bytes(text).data(), text.size());
    Bytes der(len);
    EVP_DigestSign(ctx, der.data(), &len, as_bytes(text).data(), text.size());
    EVP_MD_CTX_free(ctx);
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(len));
    Bytes raw(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return mw::base64_encode(raw);
  }

 private:
  EVP_PKEY* key_;
};

// Checks a host signature the way the page does: against the SubjectPublicKeyInfo it pinned.
bool browser_verifies(const Bytes& spki, std::string_view text, const Bytes& raw) {
  const unsigned char* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, long(spki.size()));
  if (!key || raw.size() != 64) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig, &der);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, der, std::size_t(len), as_bytes(text).data(),
                                   text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(key);
  return ok;
}

Value enroll_payload(std::string public_key) {
  return Value(Value::Object{
      {"enroll", Value(Value::Object{{"publicKey", Value(public_key)}, {"label", Value("")}})}});
}
Value proof_payload(std::string nonce, std::string signature) {
  return Value(Value::Object{{"proof", Value(Value::Object{{"nonce", Value(nonce)},
                                                           {"signature", Value(signature)}})}});
}

// The payload of the step's authReply frame.
Value reply_payload(const AdmissionStep& step) {
  const auto* send = std::get_if<SendSignal>(&step);
  if (!send) return Value();
  auto frame = mw::json::parse(send->text);
  EXPECT_TRUE(frame && frame->find("type") && frame->find("type")->as_string() == "authReply");
  return *frame->find("payload");
}

template <class T>
std::vector<T> steps_of(const AdmissionSteps& steps) {
  std::vector<T> out;
  for (const auto& s : steps) {
    if (const auto* t = std::get_if<T>(&s)) out.push_back(*t);
  }
  return out;
}

std::string status_of(const AdmissionSteps& steps) {
  for (const auto& s : steps) {
    if (std::holds_alternative<SendSignal>(s)) {
      const Value payload = reply_payload(s);
      return payload.find("status")->as_string();
    }
  }
  return "";
}
std::string reason_of(const AdmissionSteps& steps) {
  for (const auto& s : steps) {
    if (std::holds_alternative<SendSignal>(s)) {
      const Value payload = reply_payload(s);
      const Value* r = payload.find("reason");
      return r ? r->as_string() : "";
    }
  }
  return "";
}
bool kicks(const AdmissionSteps& steps, ViewerId viewer) {
  for (const auto& k : steps_of<KickViewer>(steps)) {
    if (k.viewer == viewer) return true;
  }
  return false;
}

class EnrolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mw-enrol-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    const U256 d{12345, 678, 9, 10};
    identity_ = HostIdentity{derive_host_id(public_key_from_secret(d)), d};
    spki_b64_ = mw::base64_encode(host_spki(identity_));
    store_ = load_credential_store(dir_ / "credentials.json", identity_.host_id, console_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  AdmissionContext ctx() { return {identity_, spki_b64_, store_, state_}; }

  // Enrols the browser as code viewer `viewer`; answers the credential id.
  std::string enrol(const Browser& b, ViewerId viewer) {
    const auto steps = decide_auth_frame(ctx(), viewer, enroll_payload(mw::base64_encode(b.spki())),
                                         std::nullopt, false, t0_);
    EXPECT_EQ(status_of(steps), "remembered");
    return state_.viewer_credentials.at(viewer);
  }
  // The browser comes back as `viewer`; answers the challenge payload.
  Value come_back(ViewerId viewer, const std::string& cred, MonoTime at) {
    const auto steps = decide_credential_joined(ctx(), viewer, cred, at);
    EXPECT_EQ(status_of(steps), "challenge");
    for (const auto& s : steps) {
      if (std::holds_alternative<SendSignal>(s)) return reply_payload(s);
    }
    return Value();
  }
  AdmissionSteps prove(ViewerId viewer, const std::string& nonce, const std::string& sig,
                       MonoTime at) {
    return decide_auth_frame(ctx(), viewer, proof_payload(nonce, sig), std::nullopt, false, at);
  }

  fs::path dir_;
  HostIdentity identity_;
  std::string spki_b64_;
  RecordingConsole console_;
  CredentialStore store_;
  AdmissionState state_;
  MonoTime t0_ = MonoTime(1000s);
};

TEST_F(EnrolTest, EnrolThenReturnWithProofThenReplayIsRefused) {
  Browser browser;
  const auto enrolled = decide_auth_frame(
      ctx(), 1, enroll_payload(mw::base64_encode(browser.spki())), std::nullopt, false, t0_);
  ASSERT_EQ(enrolled.size(), 4u);
  const std::string label = store_.creds.at(0).label;
  EXPECT_EQ(std::get<LogOut>(enrolled[0]).line,
            "[cred] viewer=1 was remembered as cred-1 (\"" + label + "\")");
  EXPECT_EQ(std::get<LogOut>(enrolled[1]).line,
            "[cred] viewer=1 is remembered as allowed; asking the app for that, not the default");
  EXPECT_EQ(std::get<AskGrant>(enrolled[2]).can_control, true);
  const Value remembered = reply_payload(enrolled[3]);
  EXPECT_EQ(remembered, Value(Value::Object{{"credential", Value("cred-1")},
                                            {"hostId", Value(identity_.host_id)},
                                            {"hostSpki", Value(spki_b64_)},
                                            {"label", Value(label)},
                                            {"status", Value("remembered")}}));

  // A later visit: claimed, challenged, and no session until the proof checks out.
  const auto joined = decide_credential_joined(ctx(), 2, "cred-1", t0_);
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(std::get<ClaimViewer>(joined[0]).viewer, 2u);
  EXPECT_EQ(std::get<LogOut>(joined[2]).line,
            "[cred] viewer=2 was challenged for cred-1 (" + label + ")");
  EXPECT_FALSE(session_allowed(state_, 2));
  EXPECT_TRUE(session_allowed(state_, 1));

  const Value challenge = reply_payload(joined[1]);
  const std::string nonce = challenge.find("nonce")->as_string();
  const std::string host_id = challenge.find("hostId")->as_string();
  EXPECT_EQ(nonce.size(), 32u);
  const Bytes pinned = *mw::base64_decode(challenge.find("hostSpki")->as_string());
  EXPECT_EQ(host_id, to_hex(sha256(pinned)).substr(0, 16));
  EXPECT_TRUE(browser_verifies(pinned, host_message(host_id, nonce),
                               *mw::base64_decode(challenge.find("hostSignature")->as_string())));

  store_.clock = [] { return std::uint64_t{5555}; };
  const std::string sig = browser.sign(credential_message("cred-1", nonce));
  const auto proved = prove(2, nonce, sig, t0_ + 1s);
  ASSERT_EQ(proved.size(), 2u);
  EXPECT_EQ(std::get<LogOut>(proved[0]).line,
            "[cred] viewer=2 proved cred-1 (\"" + label + "\")");
  EXPECT_EQ(reply_payload(proved[1]),
            Value(Value::Object{{"credential", Value("cred-1")}, {"label", Value(label)},
                                {"status", Value("ok")}}));
  EXPECT_TRUE(session_allowed(state_, 2));
  EXPECT_EQ(store_.creds[0].last_seen, 5555u);

  const auto replay = prove(2, nonce, sig, t0_ + 2s);
  EXPECT_EQ(reason_of(replay), "nonce already used");
  EXPECT_TRUE(kicks(replay, 2));
  EXPECT_EQ(std::get<LogOut>(replay[0]).line,
            "[cred] viewer=2's proof was refused: nonce already used");
}

TEST_F(EnrolTest, ProofRefusals) {
  Browser browser;
  const std::string cred = enrol(browser, 1);
  ViewerId next_viewer = 10;

  struct Case {
    std::string name;
    std::function<std::string(const std::string& nonce)> answer_nonce;
    std::function<std::string(const std::string& nonce)> signed_text;
    std::chrono::seconds delay;
    std::function<void()> meanwhile;
    std::string reason;  // empty: accepted
  };
  const auto same = [](const std::string& n) { return n; };
  const auto good_text = [&](const std::string& n) { return credential_message(cred, n); };
  const std::vector<Case> cases = {
      {"in time at 59 s", same, good_text, 59s, {}, ""},
      {"exactly 60 s is still in time", same, good_text, 60s, {}, ""},
      {"61 s", same, good_text, 61s, {}, "challenge expired"},
      {"one digit changed", [](std::string n) { n[0] = n[0] == 'a' ? 'b' : 'a'; return n; },
       good_text, 1s, {}, "stale challenge"},
      {"signed the host text",
       same, [&](const std::string& n) { return host_message(identity_.host_id, n); }, 1s, {},
       "bad signature"},
      {"signed for another credential", same,
       [&](const std::string& n) { return credential_message("cred-2", n); }, 1s, {},
       "bad signature"},
      {"revoked meanwhile", same, good_text, 1s,
       [&] { revoke_credential(store_, *parse_credential_number(cred)); }, "unknown browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ViewerId viewer = next_viewer++;
    const Value challenge = come_back(viewer, cred, t0_);
    const std::string nonce = challenge.find("nonce")->as_string();
    if (c.meanwhile) c.meanwhile();
    const auto steps =
        prove(viewer, c.answer_nonce(nonce), browser.sign(c.signed_text(nonce)), t0_ + c.delay);
    if (c.reason.empty()) {
      EXPECT_EQ(status_of(steps), "ok");
      EXPECT_FALSE(kicks(steps, viewer));
    } else {
      EXPECT_EQ(status_of(steps), "refused");
      EXPECT_EQ(reason_of(steps), c.reason);
      EXPECT_TRUE(kicks(steps, viewer));
      EXPECT_FALSE(session_allowed(state_, viewer));
    }
    // Whatever happened, the challenge is spent: the right proof now is a replay.
    EXPECT_EQ(reason_of(prove(viewer, nonce, browser.sign(good_text(nonce)), t0_ + 2s)),
              "nonce already used");
  }

  // A code viewer that was never challenged.
  EXPECT_EQ(reason_of(prove(99, "00", browser.sign("x"), t0_)), "nonce already used");
}

TEST_F(EnrolTest, EnrolmentRefusalsLeaveTheViewerConnected) {
  Browser browser;
  const Bytes spki = browser.spki();
  Bytes compressed(spki.begin(), spki.begin() + 59);
  compressed[26] = 0x02;
  const std::vector<std::pair<std::string, std::string>> bad_keys = {
      {"bare point", mw::base64_encode(std::span(spki).subspan(26))},
      {"compressed point", mw::base64_encode(compressed)},
      {"not base64", "%%%"},
      {"missing", ""},
  };
  for (const auto& [name, key] : bad_keys) {
    SCOPED_TRACE(name);
    const auto steps = decide_auth_frame(ctx(), 1, enroll_payload(key), std::nullopt, false, t0_);
    EXPECT_EQ(reason_of(steps), "bad key");
    EXPECT_EQ(std::get<LogErr>(steps[0]).line,
              "[cred] viewer=1 offered a key that is not a P-256 point; refused");
    EXPECT_FALSE(kicks(steps, 1));
  }
  EXPECT_TRUE(store_.creds.empty());

  // A viewer that came with a credential may not enrol another key.
  const std::string cred = enrol(browser, 1);
  come_back(2, cred, t0_);
  Browser other;
  const auto steps = decide_auth_frame(ctx(), 2, enroll_payload(mw::base64_encode(other.spki())),
                                       std::nullopt, false, t0_);
  EXPECT_EQ(reason_of(steps), "already known");
  EXPECT_FALSE(kicks(steps, 2));
  EXPECT_EQ(store_.creds.size(), 1u);
}

TEST_F(EnrolTest, ControlFlagComesFromTheRoomThenTheDefault) {
  Browser a, b, c;
  auto enrol_with = [&](const Browser& br, ViewerId v, std::optional<bool> recorded, bool view_only) {
    return decide_auth_frame(ctx(), v, enroll_payload(mw::base64_encode(br.spki())), recorded,
                             view_only, t0_);
  };
  const auto watch = enrol_with(a, 1, std::nullopt, true);
  EXPECT_EQ(std::get<LogOut>(watch[1]).line,
            "[cred] viewer=1 is remembered as watch-only; asking the app for that, not the default");
  EXPECT_FALSE(std::get<AskGrant>(watch[2]).can_control);
  EXPECT_TRUE(std::get<AskGrant>(enrol_with(b, 2, true, true)[2]).can_control);
  EXPECT_FALSE(std::get<AskGrant>(enrol_with(c, 3, false, false)[2]).can_control);
  // A key already remembered keeps its own flag and number.
  const auto again = enrol_with(a, 4, true, false);
  EXPECT_FALSE(std::get<AskGrant>(again[2]).can_control);
  EXPECT_EQ(reply_payload(again[3]).find("credential")->as_string(), "cred-1");
}

TEST_F(EnrolTest, PayloadKinds) {
  Browser browser;
  Value both = enroll_payload(mw::base64_encode(browser.spki()));
  both.as_object().emplace_back("proof", proof_payload("n", "s").find("proof")[0]);
  EXPECT_EQ(status_of(decide_auth_frame(ctx(), 1, both, std::nullopt, false, t0_)), "remembered");

  for (const char* text : {R"({})", R"({"hello": 1})", R"([1])", R"("enroll")"}) {
    const auto steps = decide_auth_frame(ctx(), 7, *mw::json::parse(text), std::nullopt, false, t0_);
    ASSERT_EQ(steps.size(), 1u) << text;
    EXPECT_EQ(std::get<LogErr>(steps[0]).line,
              "[cred] viewer=7 sent an auth payload this build does not know");
  }
  EXPECT_EQ(auth_reply_frame(5, Value(Value::Object{{"status", Value("refused")},
                                                    {"reason", Value("bad key")}})),
            R"({"payload":{"reason":"bad key","status":"refused"},"type":"authReply","viewer":5})");
}

TEST_F(EnrolTest, CredentialJoinedForUnknownRevokedAndForeignIds) {
  Browser browser;
  const std::string cred = enrol(browser, 1);

  const auto unknown = decide_credential_joined(ctx(), 2, "cred-9\n[host] forged", t0_);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(std::get<LogOut>(unknown[0]).line,
            "[cred] viewer=2 named cred-9\\x0A[host] forged, which this computer does not "
            "remember; it is not claimed");
  EXPECT_FALSE(state_.credential_viewers.contains(2));

  // The identity was replaced: the old credential is not claimed.
  CredentialStore replaced = load_credential_store(dir_ / "credentials.json", "0123456789abcdef",
                                                   console_);
  AdmissionContext other{identity_, spki_b64_, replaced, state_};
  EXPECT_TRUE(steps_of<ClaimViewer>(decide_credential_joined(other, 3, cred, t0_)).empty());

  revoke_credential(store_, 1);
  const auto revoked = decide_credential_joined(ctx(), 4, cred, t0_);
  ASSERT_EQ(revoked.size(), 5u);
  EXPECT_EQ(std::get<ClaimViewer>(revoked[0]).viewer, 4u);
  EXPECT_EQ(std::get<LogOut>(revoked[1]).line,
            "[cred] viewer=4 presented cred-1, which was revoked; refusing and closing");
  EXPECT_EQ(reply_payload(revoked[2]), Value(Value::Object{{"status", Value("revoked")}}));
  EXPECT_EQ(std::get<KickViewer>(revoked[3]).viewer, 4u);
  EXPECT_FALSE(session_allowed(state_, 4));
}

TEST_F(EnrolTest, UnansweredChallengesExpireWithAKick) {
  Browser browser;
  const std::string cred = enrol(browser, 1);
  come_back(2, cred, t0_);
  come_back(3, cred, t0_ + 30s);
  EXPECT_TRUE(expire_challenges(state_, t0_ + 60s).empty());

  const auto steps = expire_challenges(state_, t0_ + 61s);
  EXPECT_EQ(reason_of(steps), "challenge expired");
  EXPECT_TRUE(kicks(steps, 2));
  EXPECT_FALSE(kicks(steps, 3));
  EXPECT_FALSE(state_.challenges.contains(2));
  EXPECT_TRUE(state_.challenges.contains(3));

  forget_viewer(state_, 3);
  EXPECT_TRUE(state_.challenges.empty());
  EXPECT_TRUE(session_allowed(state_, 3));  // gone from the room altogether
}

}  // namespace
}  // namespace mw::link
