// schtasks, as the stand-in machine's: /create (/tr with /sc, or /xml), /query and /delete of
// a task by /tn, with /f to replace or delete without asking. Options are matched ignoring
// case. Messages end in CR LF, as the console tool writes them. See records.hpp for the state.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "mw/schtasks_sim/records.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/process.hpp"

namespace {

namespace sim = mw::schtasks_sim;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

[[noreturn]] void finish(std::uint32_t code, std::string_view out, std::string_view err) {
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  mw::win::exit_process(code);
}

[[noreturn]] void fail(std::string_view message) {
  finish(1, "", "ERROR: " + std::string(message) + "\r\n");
}

// The call's record: a new numbered folder (made exclusively, so concurrent calls get their own).
std::filesystem::path new_call_folder(const std::filesystem::path& root) {
  const auto calls = sim::state_folder(root) / "calls";
  std::error_code ec;
  std::filesystem::create_directories(calls, ec);
  for (unsigned n = 1;; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%06u", n);
    if (std::filesystem::create_directory(calls / name, ec)) return calls / name;
    if (ec) return calls / name;  // unwritable root: the record is lost, the call still answers
  }
}

struct Options {
  std::string verb;  // "create", "query" or "delete"
  std::optional<std::string> name, command, schedule, xml;
  bool force = false;
};

Options parse(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string key = lower(args[i]);
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) fail("Invalid syntax. Value expected for '" + args[i] + "'.");
      return args[++i];
    };
    if (key == "/create" || key == "/query" || key == "/delete") {
      if (!o.verb.empty()) fail("Invalid argument/option - '" + args[i] + "'.");
      o.verb = key.substr(1);
    } else if (key == "/tn") {
      o.name = value();
    } else if (key == "/tr") {
      o.command = value();
    } else if (key == "/sc") {
      o.schedule = value();
    } else if (key == "/xml") {
      o.xml = value();
    } else if (key == "/rl") {
      const std::string level = lower(value());
      if (level != "highest" && level != "limited") fail("Invalid value for /RL option.");
    } else if (key == "/f") {
      o.force = true;
    } else {
      fail("Invalid argument/option - '" + args[i] + "'.");
    }
  }
  if (o.verb.empty()) fail("Invalid syntax.");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path root = mw::win::stand_in_root();
  const std::vector<std::string> args(argv + 1, argv + argc);

  const auto record = new_call_folder(root);
  std::string joined;
  for (const auto& a : args) joined += a + '\0';
  sim::write_bytes(record / "args", joined);

  const Options o = parse(args);
  std::optional<std::string> xml;
  if (o.xml) {
    xml = sim::read_bytes(*o.xml);
    struct stat st {};
    if (xml && ::stat(o.xml->c_str(), &st) == 0) {
      sim::write_bytes(record / "xml", *xml);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
      sim::write_bytes(record / "xml-mode", mode);
    }
  }

  if (auto answer = sim::scripted_answer(root, o.verb)) finish(answer->exit_code, "", answer->stderr_bytes);

  if (!o.name) fail("Invalid syntax. Mandatory option '/tn' is missing.");
  const auto task = sim::task_file(root, *o.name);
  std::error_code ec;
  const bool exists = std::filesystem::exists(task, ec);

  if (o.verb == "query") {
    if (!exists) fail("The system cannot find the file specified.");
    finish(0, "\r\nFolder: \\\r\nTaskName    Status\r\n" + *o.name + "    Ready\r\n", "");
  }
  if (o.verb == "delete") {
    if (!exists) fail("The system cannot find the file specified.");
    std::filesystem::remove(task, ec);
    finish(0, "SUCCESS: The scheduled task \"" + *o.name + "\" was successfully deleted.\r\n", "");
  }

  std::string definition;
  if (o.xml) {
    if (!xml) fail("The system cannot find the file specified.");
    if (!xml->starts_with("\xFF\xFE")) fail("The task XML is malformed.");
    definition = *xml;
  } else {
    if (!o.command || !o.schedule) fail("Invalid syntax. Mandatory option '/tr' or '/sc' is missing.");
    definition = "/tr " + *o.command + " /sc " + *o.schedule;
  }
  if (exists && !o.force) fail("Cannot create a file when that file already exists.");
  if (!sim::write_bytes(task, definition)) fail("Access is denied.");
  finish(0, "SUCCESS: The scheduled task \"" + *o.name + "\" has successfully been created.\r\n", "");
}
