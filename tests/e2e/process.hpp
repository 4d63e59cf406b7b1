// Child processes for the cross-process tests: started with pipes on all three standard
// streams, their output collected line by line, every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mw::e2e {

using Duration = std::chrono::milliseconds;

// How long a test waits for one expected line or exit: MW_E2E_TIMEOUT_MS, default 20 s. Waits
// end as soon as the line arrives, so the bound only matters for a failing test.
Duration wait_limit();

// A bound chosen for the default wait limit, stretched in proportion when MW_E2E_TIMEOUT_MS
// sets a longer one (a sanitizer build runs the programs several times slower): for waits and
// scripted phone activity that must outlast a slow program.
Duration scaled(Duration at_default_limit);

// The folder of the built programs (<build>/bin).
std::string program_path(std::string_view name);

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t free_loopback_port();

// Points the main program's rendezvous service and relay at a closed port of 127.0.0.1, so a
// run never reaches out even beyond its namespace; a test that runs the stand-in service sets
// its own address afterwards.
void keep_remote_reach_on_loopback(std::map<std::string, std::optional<std::string>>& env);

// A fresh empty folder, removed again when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

enum class Stream { Out, Err };

class Child {
 public:
  // Environment changes on top of this process's: a value sets the variable, nullopt unsets it.
  using Env = std::map<std::string, std::optional<std::string>>;

  Child(const std::vector<std::string>& argv, const Env& env = {});
  ~Child();  // kills the process when it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send_line(std::string_view line);  // to standard input, "\n" added
  void close_stdin();
  void kill_now();

  // Index of the first line at or after `from` on the stream that contains `needle`, waiting
  // up to `limit` for it; nullopt when it did not come (the stream ended or time ran out).
  std::optional<std::size_t> find(Stream stream, std::string_view needle, std::size_t from = 0,
                                  Duration limit = wait_limit());
  // The text of that line.
  std::optional<std::string> wait_line(Stream stream, std::string_view needle, Duration limit = wait_limit());

  std::vector<std::string> lines(Stream stream) const;
  // Both streams, for failure messages.
  std::string transcript() const;

  // The exit status (128 + signal for a killed process), or nullopt when still running at the
  // end of `limit`. Once it returns a status, both streams have been read to their end.
  std::optional<int> wait_exit(Duration limit = wait_limit());
  // The exit status alone, without waiting for the streams to end: a process that handed them
  // to one it started (which still writes to them) has ended all the same.
  std::optional<int> wait_exit_status(Duration limit = wait_limit());

 private:
  void collect(int fd, Stream stream);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
  bool out_done_ = false;
  bool err_done_ = false;
  std::thread out_reader_;
  std::thread err_reader_;
  std::string name_;
};

// The per-user and machine folders (ProgramData holds the frame ring, MW_WIN_ROOT the
// registry) inside `root`, the same for every program of a test, with USERNAME "tester".
Child::Env scratch_env(const std::string& root);

// A fresh network namespace with loopback up and multicast routed over it, held open by a
// sleeping process; the programs of a test join it through nsenter (which execs in place, so
// the child's pid is the program's own and signals reach it directly). Nothing a test runs in
// it can reach, or advertise itself on, the machine's own network.
//
// With a LAN pair the namespace also gets a veth link to a second namespace, the gateway's:
// this side is 10.77.0.2/24 (link "mwlan0") with 10.77.0.1 ("mwgw0", on the other side) as
// its default route; with a takeover link it gets a link "mwtk0" holding 10.99.0.5/24 (one end
// of a veth pair with nobody behind it), a source address that is not the default route's.
// Neither is linked to the machine.
struct NamespaceLinks {
  bool lan_pair = false;
  bool takeover = false;
};

class LoopbackNamespace {
 public:
  explicit LoopbackNamespace(NamespaceLinks links = {});
  bool ok() const { return !pid_.empty(); }
  // Whether ::1 is up in the namespace (not where the kernel has no IPv6).
  bool ipv6_loopback() const { return ipv6_loopback_; }
  // Why the namespace could not be made (for a skipped test's message).
  std::string why_not() const;
  // The command line that runs `argv` inside the namespace.
  std::vector<std::string> wrap(std::vector<std::string> argv) const;
  // The same in the gateway's namespace (LAN pair only).
  std::vector<std::string> wrap_gateway(std::vector<std::string> argv) const;

 private:
  std::vector<std::string> enter(const std::string& pid, std::vector<std::string> argv) const;
  bool run_to_end(std::vector<std::string> argv);

  std::string nsenter_;
  bool rootless_ = false;
  bool ipv6_loopback_ = false;
  std::unique_ptr<Child> holder_;
  std::unique_ptr<Child> gateway_holder_;
  std::string pid_;
  std::string gateway_pid_;
  std::string user_pid_;
  std::string failure_;
};

}  // namespace mw::e2e
