// The rendezvous service and its relay in one test peer, on loopback.
//
// HTTP: POST <anything>/register and <anything>/offline with the PC's JSON bodies; every request
// is printed as one line. The relay: a PC's control connection says AUTH, gets a challenge,
// proves the secret of its last registration and learns its phone-facing port; a phone that
// connects there has its bytes carried over the control connection, both ways.
//
// Faults are set per run (see SimOptions) so a test can make the service answer what the PC
// must cope with. Lines never show a secret or a proof.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

namespace mw::rendezvous_sim {

enum class HttpFault { None, Silent, Close };

enum class RelayFault {
  None,
  Silent,          // reads AUTH, never answers
  Close,           // closes after AUTH
  NoChallenge,     // answers AUTH with another line
  BadPort,         // "PORT x7"
  LowerCasePort,   // "port N"
  CrInChallenge,   // a carriage return inside the challenge (the PC proves the text without it)
  LongLine,        // a challenge line longer than the PC reads
  CloseAfterPort,  // PORT, then closes before any phone comes
};

struct SimOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t http_port = 0;   // 0: the system's choice
  std::uint16_t relay_port = 0;  // 0: the system's choice
  std::uint16_t phone_port = 0;  // the phone-facing port; 0: the system's choice, kept for the run
  // Answer status per path suffix ("/register", "/offline"); 200 otherwise.
  std::map<std::string, unsigned> status;
  HttpFault http_fault = HttpFault::None;
  RelayFault relay_fault = RelayFault::None;
};

// Parses a fault's name as the command line writes it; nothing for an unknown name.
std::optional<HttpFault> http_fault_named(std::string_view name);
std::optional<RelayFault> relay_fault_named(std::string_view name);

class Sim {
 public:
  using Sink = std::function<void(std::string_view)>;
  // Binds both listeners at once (throws when it cannot) and serves on `io`.
  Sim(boost::asio::io_context& io, SimOptions options, Sink out);
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  std::uint16_t http_port() const;
  std::uint16_t relay_port() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace mw::rendezvous_sim
