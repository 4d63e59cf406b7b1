#include "mw/net/supervisor.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <limits>
#include <memory>

#include "log.hpp"
#include "mw/base/interval.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/select.hpp"
#include "mw/base/text.hpp"
#include "mw/discovery/adapters.hpp"
#include "mw/discovery/mdns.hpp"
#include "mw/discovery/scan.hpp"
#include "mw/net/dispatch.hpp"
#include "mw/net/token.hpp"

namespace mw::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using detail::log_line;

// ---- targets -----------------------------------------------------------------------------------

std::string address_label(std::string_view host) { return fmt::format("iPhone ({})", host); }

std::string display_text(const DialTarget& t) {
  if (auto* p = std::get_if<target::Phone>(&t)) return p->phone.name;
  return std::get<target::Address>(t).label;
}

std::optional<std::pair<std::string, std::uint16_t>> target_address(const DialTarget& t) {
  if (auto* p = std::get_if<target::Phone>(&t)) {
    if (!p->phone.host) return std::nullopt;
    return std::pair{*p->phone.host, p->phone.port};
  }
  const auto& a = std::get<target::Address>(t);
  return std::pair{a.host, a.port};
}

// ---- connecting --------------------------------------------------------------------------------

asio::awaitable<ConnectResult> connect_ordinary(std::string host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(
      host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (rec) co_return std::unexpected(std::error_code(rec.value(), std::system_category()));
  tcp::socket socket(executor);
  auto [cec, ep] =
      co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  if (cec) co_return std::unexpected(std::error_code(cec.value(), std::system_category()));
  co_return std::move(socket);
}

namespace {

std::optional<std::uint32_t> dotted_v4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  boost::system::error_code ec;
  const auto a = asio::ip::make_address_v4(std::string(text), ec);
  if (ec) return std::nullopt;
  return a.to_uint();
}

}  // namespace

std::vector<std::string> filter_scan_addresses(std::span<const std::string> addresses) {
  std::vector<std::string> out;
  for (const auto& text : addresses) {
    if (auto v = dotted_v4(text)) {
      const unsigned a = *v >> 24, b = (*v >> 16) & 0xFF;
      if (*v == 0) continue;
      if (a == 100 && b >= 64 && b <= 127) continue;
      if (a == 169 && b == 254) continue;
      if (a == 198 && (b == 18 || b == 19)) continue;
    }
    out.push_back(text);
  }
  return out;
}

const DiscoveredPhone* phone_to_dial(std::span<const DiscoveredPhone> phones,
                                     const TokenStore& store) {
  const DiscoveredPhone* first = nullptr;
  for (const auto& p : phones) {
    if (store.is_phone_initiated(p.name)) continue;
    if (store.token_for_name(p.name)) return &p;
    if (!first) first = &p;
  }
  return first;
}

std::uint32_t scan_interval_seconds(std::uint32_t misses) {
  switch (misses) {
    case 0: return 15;
    case 1: return 30;
    case 2: return 60;
    case 3: return 180;
    case 4: return 300;
    default: return misses <= 11 ? misses * 60 : 900;
  }
}

namespace {

// What a failed task threw, for a log line.
std::string failure_text(const std::exception_ptr& failure) {
  if (!failure) return "no exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return escape_for_log(e.what());
  } catch (...) {
    return "an exception of unknown type";
  }
}

// The supervisor is the phone connection: without it the program would go on as if nothing
// had happened, without a phone and without saying why.
void report_task_failure(std::exception_ptr failure) {
  log_line(fmt::format("[net] the connection supervisor failed: {}", failure_text(failure)));
  std::terminate();
}

}  // namespace

NetworkServices default_network_services() {
  NetworkServices s;
  s.browse = [](const asio::any_io_executor& executor, const std::string& service_type) {
    return discovery::start_phone_browse(executor, service_type);
  };
  s.connect_from_interface = [](std::string host, std::uint16_t port) {
    return discovery::connect_from_interface(std::move(host), port);
  };
  s.connect_ordinary = [](std::string host, std::uint16_t port) {
    return connect_ordinary(std::move(host), port);
  };
  s.probe_address = [](std::string host, std::uint16_t port) {
    return discovery::probe_address(std::move(host), port);
  };
  s.scan_subnet = [](std::string network, std::uint16_t port) {
    return discovery::scan_subnet(std::move(network), port);
  };
  s.local_ipv4_texts = [] { return discovery::local_ipv4_texts(); };
  s.on_phone_hotspot = [] { return discovery::on_phone_hotspot(); };
  s.is_lan_address = [](std::string_view text) { return discovery::is_lan_address(text); };
  s.on_task_failure = report_task_failure;
  return s;
}

// ---- session tasks -----------------------------------------------------------------------------

namespace {

asio::awaitable<SessionOutcome> run_on(SessionTask& task, tcp::socket connection, std::string host,
                                       std::uint16_t port, std::string display_name,
                                       std::string key, std::optional<std::string> phone_id,
                                       std::optional<std::string> phone_label) {
  auto halves = split_connection(std::move(connection));
  if (!halves) {
    log_line(fmt::format("[net] the connection could not be split into its reading and writing "
                         "halves: {} — ending it",
                         halves.error().message()));
    co_return outcome::Ended{};
  }
  SessionSetup setup{.config = std::move(task.config),
                     .host = std::move(host),
                     .port = port,
                     .display_name = std::move(display_name),
                     .key = std::move(key),
                     .pc_id = std::move(task.pc_id),
                     .pc_name = std::move(task.pc_name),
                     .token = std::move(task.token),
                     .phone_id = std::move(phone_id),
                     .phone_label = std::move(phone_label),
                     .reader = std::move(halves->first),
                     .writer = std::move(halves->second),
                     .outbound = std::move(task.outbound),
                     .events = task.events,
                     .status = task.status,
                     .reports = task.reports,
                     .timings = task.timings};
  auto result = co_await run_session(std::move(setup));
  co_return result;
}

// Sends SessionEnded with `outcome` when it goes out of scope, however the session task ends:
// a supervisor that never heard of the end would stay on its last status and never dial again.
class EndReport {
 public:
  explicit EndReport(Sender<SessionReport> reports) : reports_(std::move(reports)) {}
  ~EndReport() { (void)reports_.send(SessionEnded{std::move(outcome)}); }
  EndReport(const EndReport&) = delete;
  EndReport& operator=(const EndReport&) = delete;

  SessionOutcome outcome = outcome::Ended{};

 private:
  Sender<SessionReport> reports_;
};

// Runs a session task and reports its end: its outcome, or Ended when it threw.
asio::awaitable<void> reporting_end(Sender<SessionReport> reports,
                                    asio::awaitable<SessionOutcome> session) {
  EndReport report(std::move(reports));
  try {
    report.outcome = co_await std::move(session);
  } catch (...) {
    log_line(fmt::format("[net] the session failed: {} — ending it",
                         failure_text(std::current_exception())));
  }
}

asio::awaitable<SessionOutcome> dial_session(SessionTask task, DialTarget target, std::string key,
                                             ConnectFn bound, ConnectFn ordinary,
                                             Clock::duration dial_timeout) {
  auto address = target_address(target);
  if (!address) co_return outcome::Ended{};
  auto [host, port] = *address;
  // One limit covers the bound attempt and the fallback together.
  auto attempt = [&]() -> asio::awaitable<std::optional<tcp::socket>> {
    auto first = co_await bound(host, port);
    if (first) co_return std::move(*first);
    // The limit ran out while the bound attempt was still waiting: its cancellation is no
    // failure of the adapter, and nothing is left of the limit for a fallback.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return std::nullopt;
    log_line(fmt::format("[net] could not dial {}:{} ({}) — falling back to the default route",
                         escape_for_log(host), port, first.error().message()));
    auto second = co_await ordinary(host, port);
    if (!second) co_return std::nullopt;
    co_return std::move(*second);
  };
  auto executor = co_await asio::this_coro::executor;
  Timer limit(executor);
  limit.expires_after(dial_timeout);
  // Whichever ends first, the other is cancelled. Unlike `||`, an attempt that throws ends the
  // race at once (and the task), instead of waiting out the limit.
  auto [order, thrown, connected, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, attempt(), asio::deferred), limit.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  if (order[0] != 0) co_return outcome::Ended{};
  if (thrown) std::rethrow_exception(thrown);
  if (!connected) co_return outcome::Ended{};
  auto result = co_await run_on(task, std::move(*connected), host, port, display_text(target),
                                std::move(key), std::nullopt, std::nullopt);
  co_return result;
}

asio::awaitable<SessionOutcome> adopted_session(SessionTask task, command::AdoptSession adopt) {
  std::string host;
  std::uint16_t port = 0;
  boost::system::error_code ec;
  const auto peer = adopt.connection.remote_endpoint(ec);
  if (!ec) {
    host = peer.address().to_string();
    port = peer.port();
  }
  std::string label = fmt::format("Myrtlewave — {}", adopt.hello.phone_name);
  auto result = co_await run_on(task, std::move(adopt.connection), std::move(host), port,
                                adopt.hello.phone_name, adopt.hello.phone_id, adopt.hello.phone_id,
                                std::move(label));
  co_return result;
}

}  // namespace

asio::awaitable<void> dial_phone(SessionTask task, DialTarget target, std::string key,
                                 ConnectFn bound, ConnectFn ordinary,
                                 Clock::duration dial_timeout) {
  Sender<SessionReport> reports = task.reports;
  co_await reporting_end(std::move(reports),
                         dial_session(std::move(task), std::move(target), std::move(key),
                                      std::move(bound), std::move(ordinary), dial_timeout));
}

asio::awaitable<void> run_adopted_session(SessionTask task, command::AdoptSession adopt) {
  Sender<SessionReport> reports = task.reports;
  co_await reporting_end(std::move(reports), adopted_session(std::move(task), std::move(adopt)));
}

// ---- the supervisor ----------------------------------------------------------------------------

namespace {

// A source that select() may poll only while a condition holds: absent, it is never ready.
template <typename S>
class WhenPresent {
 public:
  using select_value = typename S::select_value;
  explicit WhenPresent(std::optional<S>& source) : source_(&source) {}
  std::expected<select_value, RecvStatus> select_poll() {
    if (!*source_) return std::unexpected(RecvStatus::Empty);
    return (*source_)->select_poll();
  }
  void select_register(const std::shared_ptr<Waker>& w) {
    if (*source_) (*source_)->select_register(w);
  }

 private:
  std::optional<S>* source_;
};

// The browse queue while browsing; its closing is delivered as nullopt.
class BrowseSource {
 public:
  using select_value = std::optional<BrowseEvent>;
  explicit BrowseSource(std::optional<Receiver<BrowseEvent>>& rx) : rx_(&rx) {}
  std::expected<select_value, RecvStatus> select_poll() {
    if (!*rx_) return std::unexpected(RecvStatus::Empty);
    auto r = (*rx_)->select_poll();
    if (r) return select_value(std::move(*r));
    if (r.error() == RecvStatus::Closed) return select_value(std::nullopt);
    return std::unexpected(r.error());
  }
  void select_register(const std::shared_ptr<Waker>& w) {
    if (*rx_) (*rx_)->select_register(w);
  }

 private:
  std::optional<Receiver<BrowseEvent>>* rx_;
};

bool same_address(const std::optional<std::pair<std::string, std::uint16_t>>& a,
                  const std::optional<std::pair<std::string, std::uint16_t>>& b) {
  return a == b;
}

class Supervisor {
 public:
  Supervisor(NetworkConfig config, NetworkServices services, CommandReceiver commands,
             EventSender events, StatusSender status, DiagnosticsSender diagnostics,
             std::shared_ptr<StreamingPhoneCell> cell)
      : config_(std::move(config)),
        services_(std::move(services)),
        commands_(std::move(commands)),
        events_(std::move(events)),
        status_(std::move(status)),
        diagnostics_(std::move(diagnostics)),
        cell_(std::move(cell)) {}

  asio::awaitable<void> run() {
    executor_ = co_await asio::this_coro::executor;
    store_ = load_token_store(config_.store_path);
    start_browse_at_startup();
    auto [tx, rx] = unbounded_channel<SessionReport>();
    report_tx_ = std::move(tx);
    report_rx_ = std::move(rx);
    if (store_.data.last_phone_host)
      current_address_ = fmt::format("{}:{}", *store_.data.last_phone_host,
                                     store_.data.last_phone_port.value_or(config_.phone_port));
    Interval tick(executor_, services_.timings.tick, MissedTick::Delay);
    // Ordered, so that a burst of video cannot push a FeatureState or Metadata out of reach.
    own_events_ = events_.subscribe_ordered();
    WhenPresent<DeadlineSource> retry(retry_timer_);
    BrowseSource browse(browse_);

    for (;;) {
      publish();
      auto ready = co_await select(commands_, own_events_, report_rx_, browse, tick, retry);
      if (!ready) co_return;  // every source gone: only at shutdown
      switch (ready->index()) {
        case 0: on_command(std::move(std::get<0>(*ready))); break;
        case 1: on_own_event(std::get<1>(*ready)); break;
        case 2: on_report(std::move(std::get<2>(*ready))); break;
        case 3: on_browse(std::move(std::get<3>(*ready))); break;
        case 4: co_await on_tick(); break;
        case 5: on_retry(); break;
      }
    }
  }

 private:
  // ---- publishing ----

  void publish() {
    ConnectionDiagnostics d;
    d.status = status_.get();
    for (const auto& p : phones_) d.phones.push_back(p.name);
    d.address = current_address_;
    d.misses = misses_;
    d.browsing = browse_.has_value();
    publish_diagnostics(diagnostics_, std::move(d));
  }

  void status(ConnectionStatus s) { set_status(status_, events_, std::move(s)); }

  // ---- browse ----

  void start_browse_at_startup() {
    auto started = services_.browse(executor_, config_.phone_service_type);
    if (started) {
      browse_.emplace(std::move(*started));
      return;
    }
    log_line(fmt::format("[net] mDNS browse could not start ({}) — discovery is off for now, "
                         "retrying every {}s; direct-IP fallback is unaffected",
                         started.error().text(),
                         std::chrono::duration_cast<std::chrono::seconds>(
                             services_.timings.browse_retry)
                             .count()));
    browse_retry_at_ = Clock::now() + services_.timings.browse_retry;
  }

  void on_browse(std::optional<BrowseEvent> ev) {
    if (!ev) {
      log_line("[net] mDNS browse channel closed — restarting it");
      browse_.reset();
      browse_retry_at_ = Clock::now() + services_.timings.browse_retry;
      return;
    }
    if (auto* found = std::get_if<BrowseFound>(&*ev)) {
      bool known = false;
      for (const auto& p : phones_) known = known || p.service_name == found->phone.service_name;
      if (!known) phones_.push_back(std::move(found->phone));
      broadcast_event(events_, event::PhonesChanged{phones_});
      auto_dial_discovered();
      return;
    }
    const auto& lost = std::get<BrowseLost>(*ev);
    std::erase_if(phones_, [&](const DiscoveredPhone& p) { return p.service_name == lost.service_name; });
    broadcast_event(events_, event::PhonesChanged{phones_});
  }

  void auto_dial_discovered() {
    if (retry_at_ || auto_retry_off_ || session_frames_ || last_target_) return;
    if (const auto* choice = phone_to_dial(phones_, store_)) spawn_dial(target::Phone{*choice});
  }

  // ---- tick ----

  asio::awaitable<void> on_tick() {
    if (!browse_ && (!browse_retry_at_ || Clock::now() >= *browse_retry_at_)) {
      browse_retry_at_ = Clock::now() + services_.timings.browse_retry;
      auto started = services_.browse(executor_, config_.phone_service_type);
      if (started) {
        log_line("[net] mDNS browse running again");
        browse_.emplace(std::move(*started));
      } else {
        log_line(fmt::format("[net] mDNS still unavailable: {}", started.error().text()));
      }
    }
    if (session_frames_ || auto_retry_off_ || last_target_) co_return;
    co_await sweep();
  }

  asio::awaitable<void> sweep() {
    const std::uint16_t port = store_.data.last_phone_port.value_or(config_.phone_port);
    std::vector<std::string> candidates;
    if (const auto& stored = store_.data.last_phone_host) {
      if (services_.is_lan_address(*stored)) candidates.push_back(*stored);
      else
        log_line(fmt::format("[net] ignoring the stored address {} — not a LAN address",
                             escape_for_log(*stored)));
    }
    if (services_.on_phone_hotspot()) candidates.push_back("172.20.10.1");

    std::vector<std::string> scan_targets;
    const auto now = Clock::now();
    std::uint64_t elapsed = std::numeric_limits<std::uint64_t>::max();
    if (last_scan_at_)
      elapsed = now < *last_scan_at_
                    ? 0
                    : std::chrono::duration_cast<std::chrono::seconds>(now - *last_scan_at_).count();
    if (elapsed >= scan_interval_seconds(misses_)) {
      last_scan_at_ = now;
      const auto locals = services_.local_ipv4_texts();
      scan_targets = filter_scan_addresses(locals);
    }

    std::vector<std::function<asio::awaitable<std::optional<std::string>>()>> tasks;
    for (auto& c : candidates)
      tasks.push_back([this, c, port] { return services_.probe_address(c, port); });
    for (auto& t : scan_targets)
      tasks.push_back([this, t, port] { return services_.scan_subnet(t, port); });

    std::optional<std::string> winner = co_await race(std::move(tasks));
    if (winner) {
      misses_ = 0;
      spawn_dial(target::Address{*winner, address_label(*winner), port});
    } else {
      ++misses_;
    }
  }

  // Runs the tasks side by side; the first address wins, the rest are cancelled and awaited.
  asio::awaitable<std::optional<std::string>> race(
      std::vector<std::function<asio::awaitable<std::optional<std::string>>()>> tasks) {
    if (tasks.empty()) co_return std::nullopt;
    // One strand for the whole sweep, so that cancelling from here never races a task.
    auto strand = asio::make_strand(executor_);
    auto [tx, rx] = unbounded_channel<std::optional<std::string>>();
    std::vector<std::shared_ptr<asio::cancellation_signal>> signals;
    for (auto& task : tasks) {
      auto signal = std::make_shared<asio::cancellation_signal>();
      signals.push_back(signal);
      asio::co_spawn(strand, task(),
                     asio::bind_cancellation_slot(
                         signal->slot(), [tx, signal](std::exception_ptr e,
                                                      std::optional<std::string> result) {
                           (void)tx.send(e ? std::nullopt : std::move(result));
                         }));
    }
    tx.close();
    std::optional<std::string> winner;
    std::size_t finished = 0;
    while (finished < tasks.size()) {
      auto r = co_await rx.recv();
      if (!r) break;
      ++finished;
      if (*r && !winner) {
        winner = std::move(*r);
        asio::post(strand, [signals] {
          for (auto& s : signals) s->emit(asio::cancellation_type::terminal);
        });
      }
    }
    co_return winner;
  }

  // ---- retry ----

  void on_retry() {
    retry_at_.reset();
    retry_timer_.reset();
    if (last_target_) spawn_dial(*last_target_);
  }

  void set_retry(std::optional<Clock::duration> after) {
    retry_timer_.reset();
    retry_at_.reset();
    if (!after) return;
    retry_at_ = Clock::now() + *after;
    retry_timer_.emplace(executor_, *retry_at_);
  }

  // ---- spawning ----

  // Fresh report channel and outbound channel: an older session's channel closes (which ends
  // it), and its late reports are never read. The streaming phone was that older session's,
  // and its SessionEnded will never be read to empty the cell.
  Receiver<Bytes> fresh_session_channels() {
    auto [tx, rx] = unbounded_channel<SessionReport>();
    report_tx_ = std::move(tx);
    report_rx_ = std::move(rx);
    auto [ftx, frx] = unbounded_channel<Bytes>();
    session_frames_.emplace(std::move(ftx));
    session_accepted_ = false;
    cell_->set(std::nullopt);
    return std::move(frx);
  }

  SessionTask task_for(std::optional<std::string> token, Receiver<Bytes> outbound) {
    return SessionTask{config_, std::move(token), store_.data.pc_id, store_.data.pc_name,
                       events_, status_, report_tx_, std::move(outbound),
                       services_.timings.session};
  }

  void spawn_dial(DialTarget target) {
    if (!last_target_ || !same_address(target_address(*last_target_), target_address(target)))
      reported_name_.reset();
    last_target_ = target;
    status(status::Connecting{display_text(target)});
    Receiver<Bytes> outbound = fresh_session_channels();

    std::string key;
    if (auto* a = std::get_if<target::Address>(&target)) {
      key = store_.phone_for_address(a->host).value_or(a->label);
    } else {
      const auto& p = std::get<target::Phone>(target).phone;
      std::optional<std::string> known;
      if (p.host) known = store_.phone_for_address(*p.host);
      key = known.value_or(p.name);
    }
    auto token = store_.token_for_name(key);
    asio::co_spawn(executor_,
                   dial_phone(task_for(std::move(token), std::move(outbound)), std::move(target),
                              std::move(key), services_.connect_from_interface,
                              services_.connect_ordinary, services_.timings.dial_timeout),
                   asio::detached);
  }

  void spawn_adopted(command::AdoptSession adopt) {
    last_target_.reset();
    reported_name_.reset();
    const std::string label = fmt::format("Myrtlewave — {}", adopt.hello.phone_name);
    auto token = store_.token_for_phone(adopt.hello.phone_id, label);
    status(status::Connecting{adopt.hello.phone_name});
    Receiver<Bytes> outbound = fresh_session_channels();
    // The phone is named before its session runs. The knock listener tells a second phone
    // that the PC is busy only when the status is Live and this cell names another phone;
    // filled from the acceptance report instead, the cell would still be empty for a moment
    // after the session had shown Live, and a phone knocking then would take the session over.
    // The cell is read only together with a Live status, which this session alone can set
    // from now on, and its end (or the next spawn, or Disconnect) empties it again.
    cell_->set(adopt.hello.phone_id);
    asio::co_spawn(executor_,
                   run_adopted_session(task_for(std::move(token), std::move(outbound)),
                                       std::move(adopt)),
                   asio::detached);
  }

  // ---- commands ----

  void on_command(SupervisorCommand cmd) {
    std::visit([this](auto& c) { handle(c); }, cmd);
  }

  void handle(command::AdoptSession& c) {
    suppress_offline_ = false;
    set_retry(std::nullopt);
    spawn_adopted(std::move(c));
  }
  void handle(command::ConnectToPhone& c) {
    for (const auto& p : phones_) {
      if (p.service_name != c.service_name) continue;
      auto_retry_off_ = false;
      suppress_offline_ = false;
      set_retry(std::nullopt);
      spawn_dial(target::Phone{p});
      return;
    }
  }
  void handle(command::ConnectTo& c) {
    auto_retry_off_ = false;
    suppress_offline_ = false;
    set_retry(std::nullopt);
    spawn_dial(target::Address{c.host, address_label(c.host), c.port});
  }
  void handle(command::Disconnect&) {
    session_frames_.reset();
    last_target_.reset();
    auto_retry_off_ = true;
    suppress_offline_ = true;
    set_retry(std::nullopt);
    cell_->set(std::nullopt);
    status(status::Looking{});
  }
  void handle(command::Reconnect&) {
    auto_retry_off_ = false;
    suppress_offline_ = false;
    set_retry(std::nullopt);
    if (last_target_) spawn_dial(*last_target_);
  }
  void handle(command::SetFeature& c) {
    if (session_frames_)
      (void)session_frames_->send(protocol::encode_feature_control({c.feature, c.enabled}));
  }
  void handle(command::SwitchCamera&) {
    if (!session_frames_) return;
    using protocol::CameraPosition;
    CameraPosition position = CameraPosition::Front;
    if (feature_state_)
      position = feature_state_->camera_position == CameraPosition::Front ? CameraPosition::Back
                                                                          : CameraPosition::Front;
    (void)session_frames_->send(protocol::encode_camera_command({position}));
  }
  void handle(command::SendFrame& c) {
    if (session_frames_) (void)session_frames_->send(std::move(c.frame));
  }
  void handle(command::ForgetPhone& c) {
    store_.forget_phone_tokens(c.name);
    store_.forget_phone_addresses(c.name);
  }

  // ---- own events ----

  void on_own_event(const NetworkEvent& ev) {
    if (auto* fs = std::get_if<event::FeatureState>(&ev)) {
      feature_state_ = fs->state;
    } else if (auto* md = std::get_if<event::Metadata>(&ev)) {
      record_reported_name(md->metadata);
    }
  }

  void record_reported_name(const protocol::StreamMetadata& metadata) {
    if (!last_target_) return;
    const std::string name(trim_white_space(metadata.device_name));
    if (name.empty()) return;
    reported_name_ = name;
    // A peer that has not been accepted may say anything about itself: the store follows
    // the phone's own name only once the session was accepted (acceptance files it then).
    if (!session_accepted_) return;
    file_reported_name(display_text(*last_target_), name);
  }

  // The phone's own name for the target's address, and the pairing filed under `from` moves
  // to that name.
  void file_reported_name(const std::string& from, const std::string& name) {
    if (last_target_) {
      if (auto address = target_address(*last_target_))
        store_.set_phone_for_address(address->first, name);
    }
    rename_phone_guarded(from, name);
  }

  // rename_phone, except that the token of an unverified session never displaces a stored one.
  void rename_phone_guarded(const std::string& from, const std::string& to) {
    if (!session_verified_ && from != to && store_.token_for_name(to)) return;
    store_.rename_phone(from, to);
  }

  // ---- reports ----

  void on_report(SessionReport report) {
    if (auto* accepted = std::get_if<SessionAccepted>(&report)) return on_accepted(*accepted);
    on_ended(std::get<SessionEnded>(report).outcome);
  }

  void on_accepted(const SessionAccepted& a) {
    current_address_ = fmt::format("{}:{}", a.host, a.port);
    went_live_ = true;
    session_accepted_ = true;
    session_verified_ = a.verified;
    const bool has_token = a.token && !a.token->empty();
    if (!a.phone_id) {
      store_.set_last_phone(a.host, a.port);
      if (a.key.empty()) return;
      if (has_token && (a.verified || !store_.token_for_name(a.key)))
        store_.set_token_for_name(a.key, *a.token);
      // A name the phone gave before acceptance was held back until now. A phone that proved
      // the token this PC holds need not send it again, so the name is filed whether or not
      // the reply carried one.
      if (reported_name_) file_reported_name(a.key, *reported_name_);
      return;
    }
    if (a.phone_label) store_.set_phone_id_for_name(*a.phone_label, *a.phone_id);
    if (has_token) {
      const bool holds = store_.data.tokens_by_phone_id.contains(*a.phone_id) ||
                         (a.phone_label && store_.token_for_name(*a.phone_label));
      if (a.verified || !holds) {
        store_.set_token_for_phone_id(*a.phone_id, *a.token);
        if (a.phone_label) store_.set_token_for_name(*a.phone_label, *a.token);
      }
    }
    store_.mark_phone_initiated(*a.phone_id);
  }

  void on_ended(const SessionOutcome& result) {
    session_frames_.reset();
    cell_->set(std::nullopt);
    session_accepted_ = false;
    const bool was_live = std::exchange(went_live_, false);
    const std::string failure = was_live ? "The connection was lost" : "Could not reach the iPhone";
    const auto& t = services_.timings;

    if (std::holds_alternative<outcome::Ended>(result) ||
        std::holds_alternative<outcome::NoReply>(result)) {
      if (!auto_retry_off_) set_retry(t.retry_after_failure);
      const auto last = last_target_ ? target_address(*last_target_) : std::nullopt;
      const auto failed = failed_target_ ? target_address(*failed_target_) : std::nullopt;
      // The same target failing twice in a row is forgotten, which lets the sweeps look for
      // the phone again.
      if ((last && failed && *last == *failed) || (!last && !failed)) {
        last_target_.reset();
      } else if (last_target_) {
        failed_target_ = last_target_;
      }
      if (suppress_offline_) {
        suppress_offline_ = false;
        return;
      }
      status(status::Offline{failure});
      return;
    }
    if (auto* busy = std::get_if<outcome::Busy>(&result)) {
      if (!auto_retry_off_) set_retry(t.retry_after_refusal);
      status(status::InUse{busy->owner});
      return;
    }
    if (std::holds_alternative<outcome::Denied>(result)) {
      auto_retry_off_ = true;
      set_retry(std::nullopt);
      status(status::Offline{"The iPhone denied the connection"});
      return;
    }
    if (std::holds_alternative<outcome::Disconnected>(result)) {
      if (!auto_retry_off_) set_retry(t.retry_after_refusal);
      status(status::Offline{"The iPhone disconnected this computer"});
      return;
    }
    auto_retry_off_ = true;
    set_retry(std::nullopt);
    status(status::Offline{"Could not verify the iPhone"});
  }

  NetworkConfig config_;
  NetworkServices services_;
  CommandReceiver commands_;
  EventSender events_;
  StatusSender status_;
  DiagnosticsSender diagnostics_;
  std::shared_ptr<StreamingPhoneCell> cell_;
  asio::any_io_executor executor_;

  TokenStore store_;
  std::vector<DiscoveredPhone> phones_;
  std::optional<Receiver<BrowseEvent>> browse_;
  std::optional<Clock::time_point> browse_retry_at_;
  OrderedEventReceiver own_events_;
  Sender<SessionReport> report_tx_;
  Receiver<SessionReport> report_rx_;
  std::optional<Sender<Bytes>> session_frames_;
  std::optional<DialTarget> last_target_;
  std::optional<DialTarget> failed_target_;
  std::optional<Clock::time_point> retry_at_;
  std::optional<DeadlineSource> retry_timer_;
  std::optional<Clock::time_point> last_scan_at_;
  std::optional<std::string> current_address_;
  bool went_live_ = false;
  bool session_accepted_ = false;  // the current session was accepted
  bool session_verified_ = false;
  std::optional<protocol::FeatureStateSnapshot> feature_state_;
  std::optional<std::string> reported_name_;
  std::uint32_t misses_ = 0;
  bool auto_retry_off_ = false;
  bool suppress_offline_ = false;
};

}  // namespace

NetworkHandle start_network(const asio::any_io_executor& executor, NetworkConfig config,
                            NetworkServices services) {
  return start_network(executor, std::move(config), std::move(services), new_event_sender());
}

NetworkHandle start_network(const asio::any_io_executor& executor, NetworkConfig config,
                            NetworkServices services, EventSender events) {
  auto [commands_tx, commands_rx] = unbounded_channel<SupervisorCommand>();
  auto [status_tx, status_rx] = watch_channel<ConnectionStatus>(status::Looking{});
  auto [diag_tx, diag_rx] = watch_channel<ConnectionDiagnostics>(ConnectionDiagnostics{});
  auto cell = std::make_shared<StreamingPhoneCell>();
  std::function<void(std::exception_ptr)> on_failure = services.on_task_failure;
  if (!on_failure) on_failure = report_task_failure;

  auto supervisor = std::make_shared<Supervisor>(std::move(config), std::move(services),
                                                 std::move(commands_rx), events,
                                                 std::move(status_tx), std::move(diag_tx), cell);
  asio::co_spawn(
      executor,
      [supervisor = std::move(supervisor), on_failure]() -> asio::awaitable<void> {
        // Caught here, inside the task, while the supervisor still holds its channels: the
        // handler learns of the failure before anyone sees the status close.
        try {
          co_await supervisor->run();
        } catch (...) {
          on_failure(std::current_exception());
        }
      },
      asio::detached);
  return NetworkHandle{std::move(commands_tx), std::move(events), std::move(status_rx),
                       std::move(diag_rx), std::move(cell)};
}

}  // namespace mw::net
