#include "frames.hpp"

namespace mw::tools {

using mw::json::Style;
using mw::json::Writer;

namespace {

void write_turn(Writer& w, const TurnEntry& turn) {
  w.begin_object();
  w.key("credential");
  w.string(turn.credential);
  w.key("urls");
  w.begin_array();
  for (const auto& url : turn.urls) w.string(url);
  w.end_array();
  w.key("username");
  w.string(turn.username);
  w.end_object();
}

// {"id":N,"type":T}: the service names a viewer by "id" in its join and leave notices.
std::string id_frame(std::string_view type, std::uint64_t id) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  w.key("type");
  w.string(type);
  w.key("id");
  w.unsigned_integer(id);
  w.end_object();
  return std::move(w).text();
}

}  // namespace

std::string hosted_frame(std::string_view code, const std::optional<TurnEntry>& turn) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  w.key("type");
  w.string("hosted");
  w.key("code");
  w.string(code);
  if (turn) {
    w.key("turn");
    write_turn(w, *turn);
  }
  w.end_object();
  return std::move(w).text();
}

std::string viewer_joined_frame(std::uint64_t id) { return id_frame("viewer-joined", id); }
std::string viewer_left_frame(std::uint64_t id) { return id_frame("viewer-left", id); }

std::string credential_joined_frame(std::uint64_t id, std::string_view credential) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  w.key("type");
  w.string("credential-joined");
  w.key("id");
  w.unsigned_integer(id);
  w.key("credential");
  w.string(credential);
  w.end_object();
  return std::move(w).text();
}

std::string offer_frame(std::uint64_t viewer, const mw::json::Value* payload, bool relay) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  w.key("type");
  w.string("offer");
  w.key("viewer");
  w.unsigned_integer(viewer);
  w.key("relay");
  w.boolean(relay);
  if (payload) {
    w.key("payload");
    w.value(*payload);
  }
  w.end_object();
  return std::move(w).text();
}

std::string ice_frame(std::uint64_t viewer, std::string_view candidate) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  w.key("type");
  w.string("ice");
  w.key("viewer");
  w.unsigned_integer(viewer);
  w.key("payload");
  w.begin_object();
  w.key("candidate");
  w.string(candidate);
  w.key("sdpMid");
  w.string("0");
  w.key("sdpMLineIndex");
  w.integer(0);
  w.end_object();
  w.end_object();
  return std::move(w).text();
}

std::string auth_frame(std::uint64_t viewer, const mw::json::Value& payload) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  w.key("type");
  w.string("auth");
  w.key("viewer");
  w.unsigned_integer(viewer);
  w.key("payload");
  w.value(payload);
  w.end_object();
  return std::move(w).text();
}

std::string turn_frame(const TurnEntry& turn) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  w.key("type");
  w.string("turn");
  w.key("turn");
  write_turn(w, turn);
  w.end_object();
  return std::move(w).text();
}

std::string closed_frame() { return R"({"type":"closed"})"; }

std::string error_frame(std::string_view reason) {
  Writer w(Style::SortedKeys);
  w.begin_object();
  w.key("type");
  w.string("error");
  w.key("reason");
  w.string(reason);
  w.end_object();
  return std::move(w).text();
}

std::string_view sample_offer_sdp() {
  return "v=0\r\n"
         "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
         "s=-\r\n"
         "t=0 0\r\n"
         "a=group:BUNDLE 0 1 2\r\n"
         "a=msid-semantic: WMS\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "a=rtcp:9 IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:sim1\r\n"
         "a=ice-pwd:simulatedpasswordsimulated\r\n"
         "a=ice-options:trickle\r\n"
         "a=fingerprint:sha-256 "
         "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99\r\n"
         "a=setup:actpass\r\n"
         "a=mid:0\r\n"
         "a=recvonly\r\n"
         "a=rtcp-mux\r\n"
         "a=rtpmap:102 H264/90000\r\n"
         "a=rtcp-fb:102 nack pli\r\n"
         "a=rtcp-fb:102 ccm fir\r\n"
         "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "a=rtcp:9 IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:sim1\r\n"
         "a=ice-pwd:simulatedpasswordsimulated\r\n"
         "a=fingerprint:sha-256 "
         "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99\r\n"
         "a=setup:actpass\r\n"
         "a=mid:1\r\n"
         "a=recvonly\r\n"
         "a=rtcp-mux\r\n"
         "a=rtpmap:111 opus/48000/2\r\n"
         "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:sim1\r\n"
         "a=ice-pwd:simulatedpasswordsimulated\r\n"
         "a=fingerprint:sha-256 "
         "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99\r\n"
         "a=setup:actpass\r\n"
         "a=mid:2\r\n"
         "a=sctp-port:5000\r\n"
         "a=max-message-size:262144\r\n";
}

std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const auto comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace mw::tools
