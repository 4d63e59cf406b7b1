// One request to the viewer page server: reading it from the bytes a client sends, routing it,
// and the exact response it gets. No sockets here; the server feeds the reader what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mw/link/stats_store.hpp"

namespace mw::link {

inline constexpr std::size_t kPageReadChunk = 2048;   // bytes per read
inline constexpr std::size_t kPageHeadLimit = 16384;  // a longer head without its end gets 431
// Largest body taken (a statistics report is a few KiB); a longer announced body gets 413.
inline constexpr std::uint64_t kPageBodyLimit = 64 * 1024;

struct PageRequest {
  std::string method;
  std::string path;  // the request target as sent
  std::uint64_t content_length = 0;
  std::string body;  // the first min(content_length, bytes received) bytes of the body
};

class RequestReader {
 public:
  enum class Step {
    NeedMore,  // read again
    Request,   // request() is complete
    Answer,    // answer at once with answer_status(), without routing
    Close,     // close without answering
  };

  // After a read that returned bytes.
  Step feed(std::string_view bytes);
  // After a read that returned none (the peer closed its side).
  Step end_of_stream();

  const PageRequest& request() const { return request_; }
  int answer_status() const { return answer_; }

 private:
  Step after_head();
  Step body_step();

  bool in_body_ = false;
  std::string head_;
  PageRequest request_;
  int answer_ = 0;
};

enum class PageRoute { Page, Stats, NotFound };

// The path is cut at its first '?' or '#'; methods and paths compare exactly.
PageRoute route_request(std::string_view method, std::string_view path);

// "OK", "No Content", "Bad Request", "Not Found", "Payload Too Large",
// "Request Header Fields Too Large", else "Unknown".
std::string_view reason_phrase(int status);

// "HTTP/1.1 {status} {reason}\r\nContent-Type: {type}\r\nContent-Length: {length}\r\n"
// "Cache-Control: no-store\r\nConnection: close\r\n\r\n"
std::string response_head(int status, std::string_view content_type, std::size_t length);

struct PageResponse {
  int status = 200;
  std::string_view content_type;
  std::string owned_body;
  std::optional<std::string_view> static_body;  // the viewer page, sent without a copy
  bool head_only = false;                       // HEAD: the same head, no body

  std::string_view body() const { return static_body ? *static_body : std::string_view(owned_body); }
  std::string head() const { return response_head(status, content_type, body().size()); }
};

// The answer to a complete request; a POST to "/stats" stores its body in `stats`.
PageResponse answer_request(const PageRequest& request, StatsSlot& stats, std::string_view page);

// The answer for a request the reader stopped early (400, 413, 431).
PageResponse answer_early(int status);

}  // namespace mw::link
