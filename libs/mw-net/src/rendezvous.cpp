// Registration with the rendezvous service, over libcurl with certificate checks on.
#include "mw/net/rendezvous.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "mw/base/json.hpp"
#include "mw/base/text.hpp"
#include "mw/discovery/adapters.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/environment.hpp"
#include "log.hpp"

template <>
struct mw::json::Describe<mw::net::RendezvousCandidate> {
  static constexpr std::string_view name = "RendezvousCandidate";
  static auto fields() {
    using C = mw::net::RendezvousCandidate;
    return std::tuple{field("kind", &C::kind), field("host", &C::host), field("port", &C::port),
                      field("token", &C::token)};
  }
};

template <>
struct mw::json::Describe<mw::net::RegisterBody> {
  static constexpr std::string_view name = "RegisterBody";
  static auto fields() {
    using B = mw::net::RegisterBody;
    return std::tuple{field("pcId", &B::pc_id),           field("name", &B::name), field("platform", &B::platform),
                      field("candidates", &B::candidates), field("ts", &B::ts),     field("secret", &B::secret)};
  }
};

namespace mw::net {
namespace {

// 1601-01-01 to 1970-01-01 in 100 ns units, and 1970 to 2001 in seconds.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;
constexpr std::int64_t kSecondsTo2001 = 978307200;

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// One JSON POST. libcurl is set up once per process, before any thread may use it.
RendezvousResult post_json(const std::string& url, const std::string& body, std::chrono::milliseconds limit) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("the HTTP client could not be created"));
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(code)));
  if (status >= 400) return std::unexpected(fmt::format("status {}", status));
  return static_cast<std::uint16_t>(status);
}

// One wait step, looking at `stop` every few milliseconds as well, so a shutdown that waits
// for the thread is not held up by the step.
void pause(std::chrono::milliseconds step, const std::atomic<bool>& stop) {
  constexpr auto kSlice = std::chrono::milliseconds(10);
  for (auto left = step; left > std::chrono::milliseconds::zero() && !stop.load(); left -= kSlice)
    std::this_thread::sleep_for(std::min(left, kSlice));
}

}  // namespace

std::string encode_register_body(const RegisterBody& body) { return json::to_string(body); }

std::string encode_offline_body(std::string_view pc_id, std::string_view secret) {
  json::Writer w;
  w.begin_object();
  w.key("pcId");
  w.string(pc_id);
  w.key("secret");
  w.string(secret);
  w.end_object();
  return std::move(w).text();
}

double rendezvous_ts(std::uint64_t file_time) {
  const auto since_1970 = static_cast<std::int64_t>(file_time) - kUnixEpochAsFileTime;
  if (since_1970 < 0) return 0.0;
  const std::int64_t whole = since_1970 / 10'000'000;
  const std::int64_t fraction = since_1970 % 10'000'000;
  return static_cast<double>(whole - kSecondsTo2001) + static_cast<double>(fraction) / 1e7;
}

double rendezvous_ts_now() {
  win::FILETIME ft{};
  win::get_system_time_precise_as_file_time(&ft);
  return rendezvous_ts((std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
}

std::string rendezvous_base_url() {
  if (auto v = win::get_environment_variable("MYRTLEWAVE_RENDEZVOUS_URL"); v && !v->empty() && is_valid_utf8(*v))
    return *v;
  return std::string(kDefaultRendezvousUrl);
}

std::string rendezvous_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}{}", base, path);
}

std::vector<RendezvousCandidate> candidate_addresses(std::span<const win::IpAdapterAddresses> adapters,
                                                     const std::optional<MappedKnockPort>& mapped) {
  std::vector<RendezvousCandidate> out;
  for (auto& host : discovery::global_ipv6_texts(adapters)) out.push_back({"direct", std::move(host), kKnockPort, {}});
  if (mapped) out.push_back({"direct", mapped->external_address, mapped->external_port, {}});
  return out;
}

std::vector<RendezvousCandidate> candidate_addresses(const KnockPortMapper& map_knock_port) {
  std::vector<RendezvousCandidate> out;
  for (auto& host : discovery::global_ipv6_texts()) out.push_back({"direct", std::move(host), kKnockPort, {}});
  if (map_knock_port)
    if (auto mapped = map_knock_port()) out.push_back({"direct", mapped->external_address, mapped->external_port, {}});
  return out;
}

std::shared_ptr<RegisterWorker> new_register_worker(std::string pc_id, std::string name, std::string platform,
                                                    std::string secret, std::string base_url,
                                                    CandidateProvider candidates) {
  auto worker = std::make_shared<RegisterWorker>();
  worker->pc_id = std::move(pc_id);
  worker->name = std::move(name);
  worker->platform = std::move(platform);
  worker->secret = std::move(secret);
  worker->base_url = std::move(base_url);
  worker->candidates = std::move(candidates);
  return worker;
}

RegisterBody build_register_body(const RegisterWorker& worker) {
  RegisterBody body;
  body.pc_id = worker.pc_id;
  body.name = worker.name;
  body.platform = worker.platform;
  if (worker.candidates) body.candidates = worker.candidates();
  body.ts = rendezvous_ts_now();
  body.secret = worker.secret;
  return body;
}

RendezvousResult register_with_rendezvous(const RegisterWorker& worker) {
  return post_json(rendezvous_url(worker.base_url, "/register"), encode_register_body(build_register_body(worker)),
                   worker.timings.request_limit);
}

RendezvousResult deregister_from_rendezvous(const RegisterWorker& worker) {
  return post_json(rendezvous_url(worker.base_url, "/offline"), encode_offline_body(worker.pc_id, worker.secret),
                   worker.timings.request_limit);
}

void run_register_loop(std::shared_ptr<RegisterWorker> worker) {
  const RegisterWorker& w = *worker;
  while (!w.stop->load()) {
    if (auto status = register_with_rendezvous(w)) {
      // Counted on a second body: the one sent is gone, and building is cheap.
      const std::size_t count = build_register_body(w).candidates.size();
      detail::out_line(w.out, fmt::format("[rendezvous] registered {} candidate(s) for {} (HTTP {})", count, w.pc_id, *status));
    } else {
      detail::out_line(w.out, fmt::format("[rendezvous] register failed for {}: {}", w.pc_id, status.error()));
      detail::out_line(w.out, "[rendezvous]     remote access will be unavailable until this succeeds");
    }
    for (int i = 0; i < w.timings.wait_steps && !w.stop->load(); ++i) pause(w.timings.wait_step, *w.stop);
  }
}

std::thread start_register_worker(std::shared_ptr<RegisterWorker> worker) {
  return std::thread(run_register_loop, std::move(worker));
}

}  // namespace mw::net
