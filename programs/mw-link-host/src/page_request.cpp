#include "mw/link/page_request.hpp"

#include <fmt/format.h>

#include <vector>

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/link/value_readers.hpp"

namespace mw::link {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

PageResponse text_response(int status, std::string_view type, std::string body) {
  PageResponse r;
  r.status = status;
  r.content_type = type;
  r.owned_body = std::move(body);
  return r;
}

}  // namespace

RequestReader::Step RequestReader::feed(std::string_view bytes) {
  if (in_body_) {
    request_.body.append(bytes);
    return body_step();
  }
  head_.append(bytes);
  // Searched again from the start after every read: cheap, the head is capped.
  const auto end = head_.find("\r\n\r\n");
  if (end != std::string::npos) {
    request_.body = head_.substr(end + 4);
    head_.resize(end);
    return after_head();
  }
  if (head_.size() > kPageHeadLimit) {
    answer_ = 431;
    return Step::Answer;
  }
  return Step::NeedMore;
}

RequestReader::Step RequestReader::end_of_stream() {
  if (!in_body_) return Step::Close;
  // The client stopped early: the request is handled with what arrived.
  return Step::Request;
}

RequestReader::Step RequestReader::after_head() {
  if (head_.empty()) {
    answer_ = 400;
    return Step::Answer;
  }
  const std::string text = to_valid_utf8(head_);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  const auto words = split_white_space(lines.front());
  request_.method = words.size() > 0 ? std::string(words[0]) : std::string();
  request_.path = words.size() > 1 ? std::string(words[1]) : std::string();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (auto length = content_length_of(lines[i])) {
      request_.content_length = *length;
      break;
    }
  }
  if (request_.content_length > kPageBodyLimit) {
    answer_ = 413;
    return Step::Answer;
  }
  in_body_ = true;
  return body_step();
}

RequestReader::Step RequestReader::body_step() {
  if (request_.body.size() < request_.content_length) return Step::NeedMore;
  request_.body.resize(static_cast<std::size_t>(request_.content_length));
  return Step::Request;
}

PageRoute route_request(std::string_view method, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if ((method == "GET" || method == "HEAD") && (path == "/" || path == "/index.html")) return PageRoute::Page;
  if ((method == "GET" || method == "POST") && path == "/stats") return PageRoute::Stats;
  return PageRoute::NotFound;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Unknown";
  }
}

std::string response_head(int status, std::string_view content_type, std::size_t length) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n",
      status, reason_phrase(status), content_type, length);
}

PageResponse answer_request(const PageRequest& request, StatsSlot& stats, std::string_view page) {
  switch (route_request(request.method, request.path)) {
    case PageRoute::Page: {
      PageResponse r;
      r.status = 200;
      r.content_type = "text/html; charset=utf-8";
      r.static_body = page;
      r.head_only = request.method == "HEAD";
      return r;
    }
    case PageRoute::Stats:
      if (equals_ignoring_ascii_case(request.method, "POST")) {
        stats.store(to_valid_utf8(request.body));
        return text_response(204, "text/plain", {});
      }
      return text_response(200, "application/json", stats.snapshot().value_or("{}"));
    case PageRoute::NotFound:
      break;
  }
  return text_response(404, "text/plain", "not found");
}

PageResponse answer_early(int status) {
  switch (status) {
    case 400: return text_response(400, "text/plain", "bad request");
    case 413: return text_response(413, "text/plain", "request body too large");
    case 431: return text_response(431, "text/plain", "request head too large");
    default: return text_response(status, "text/plain", {});
  }
}

}  // namespace mw::link
