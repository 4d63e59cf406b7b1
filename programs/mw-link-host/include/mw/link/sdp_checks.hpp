// Checks of the host's SDP answer before it goes to a viewer's page. They read the text only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mw::link {

// The video must be H.264 and H.264 only; the error names what is wrong.
std::expected<void, std::string> check_answer_codecs(std::string_view sdp);

// Whether the section of this media kind ("audio" or "video") is sendonly or sendrecv.
bool sdp_section_sends(std::string_view sdp, std::string_view kind);
inline bool answer_sends_audio(std::string_view sdp) { return sdp_section_sends(sdp, "audio"); }
inline bool answer_sends_video(std::string_view sdp) { return sdp_section_sends(sdp, "video"); }

bool sdp_has_data_channel(std::string_view sdp);

// The first payload type of the video section whose rtpmap is H264/90000 (any case) and whose
// fmtp has packetization-mode=1; nothing when there is none.
std::optional<std::uint8_t> find_h264_payload_type(std::string_view sdp);
// The first payload type of the audio section whose rtpmap is opus/48000 (any case).
std::optional<std::uint8_t> find_opus_payload_type(std::string_view sdp);

// The id that the section of `kind` gives the header extension `uri` ("a=extmap:ID[/dir] URI"),
// when it is one the one-byte form can carry (1 to 14); nothing otherwise.
std::optional<std::uint8_t> find_header_extension_id(std::string_view sdp, std::string_view kind,
                                                     std::string_view uri);

}  // namespace mw::link
