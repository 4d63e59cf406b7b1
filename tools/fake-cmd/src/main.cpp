// The command interpreter as the updater's finish script needs it, and no more:
//
//   @echo off, rem, setlocal      ignored
//   :label, goto label            jumps
//   tasklist /FI "PID eq N" /NH | find "N" >nul
//                                 errorlevel 0 while process N exists (read from /proc), else 1
//   if not errorlevel 1 ( ... )   the block runs when errorlevel is below 1
//   ping -n N 127.0.0.1 >nul      waits N-1 seconds
//   msiexec ARGS                  runs msiexec from PATH; errorlevel is its exit code
//   echo TEXT >> "FILE"           appends TEXT and CR LF (TEXT keeps its blank before >>)
//   start "" "PROGRAM"            starts PROGRAM with no arguments and does not wait
//   exit /b N                     ends with N
//
// Lines are read as a script's are: "%%" is one "%", "%NAME%" the variable (ERRORLEVEL, or the
// environment's). Anything else ends the run with exit code 9 and the line on standard error,
// so that a script that strays from what was expected fails loudly. Every statement run is
// appended to fake-cmd-log.txt in the stand-in root (MW_WIN_ROOT).
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

int g_errorlevel = 0;

std::string expand(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      out.push_back(line[i]);
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    const std::size_t end = line.find('%', i + 1);
    if (end == std::string::npos) {
      out.push_back('%');
      continue;
    }
    const std::string name = line.substr(i + 1, end - i - 1);
    if (name == "ERRORLEVEL") {
      out += std::to_string(g_errorlevel);
    } else if (const char* v = std::getenv(name.c_str())) {
      out += v;
    }
    i = end;
  }
  return out;
}

// Words, a double-quoted run being one word without its quotes.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    std::string w;
    bool quoted = false, any = false;
    while (i < s.size() && (quoted || s[i] != ' ')) {
      if (s[i] == '"') {
        quoted = !quoted;
        any = true;
      } else {
        w.push_back(s[i]);
      }
      ++i;
    }
    if (!w.empty() || any) out.push_back(w);
  }
  return out;
}

bool process_exists(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return false;
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';  // a zombie has ended
}

int run(const std::vector<std::string>& argv, bool wait) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (!wait) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return 9009;  // "is not recognized as an internal or external command"
  if (!wait) return 0;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

[[noreturn]] void stray(const std::string& line) {
  std::fprintf(stderr, "fake-cmd: not a statement it knows: %s\n", line.c_str());
  std::exit(9);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 4 || args[0] != "/d" || args[1] != "/v:off" || args[2] != "/c") {
    std::fprintf(stderr, "fake-cmd: expected /d /v:off /c <script>\n");
    return 9;
  }
  ::signal(SIGCHLD, SIG_DFL);
  std::ifstream in(args[3], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fake-cmd: cannot read %s\n", args[3].c_str());
    return 1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  const char* root_text = std::getenv("MW_WIN_ROOT");
  std::ofstream log(std::filesystem::path(root_text ? root_text : ".") / "fake-cmd-log.txt", std::ios::app);

  int skipping = 0;  // inside an if block that does not run
  for (std::size_t pc = 0; pc < lines.size(); ++pc) {
    std::string line = expand(lines[pc]);
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    if (skipping) {
      if (line == ")") --skipping;
      continue;
    }
    if (line.empty() || line == ")" || line == "@echo off" || line == "setlocal" || line.rfind("rem ", 0) == 0 ||
        line.front() == ':')
      continue;
    log << line << "\n" << std::flush;
    const auto w = words(line);
    if (w[0] == "tasklist" && w.size() == 8 && w[1] == "/FI" && w[3] == "/NH" && w[4] == "|" && w[5] == "find" &&
        w[7] == ">nul" && w[2] == "PID eq " + w[6]) {
      g_errorlevel = process_exists(w[6]) ? 0 : 1;
    } else if (line == "if not errorlevel 1 (") {
      if (g_errorlevel >= 1) skipping = 1;
    } else if (w[0] == "ping" && w.size() == 5 && w[1] == "-n" && w[3] == "127.0.0.1" && w[4] == ">nul") {
      std::this_thread::sleep_for(std::chrono::seconds(std::max(0, std::atoi(w[2].c_str()) - 1)));
      g_errorlevel = 0;
    } else if (w[0] == "goto" && w.size() == 2) {
      std::size_t target = lines.size();
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == ":" + w[1]) target = i;
      if (target == lines.size()) stray(line);
      pc = target;
    } else if (w[0] == "msiexec") {
      g_errorlevel = run(w, true);
    } else if (w[0] == "echo" && line.find(">>") != std::string::npos) {
      const std::size_t redirect = line.find(">>");
      const auto target = words(line.substr(redirect + 2));
      if (target.size() != 1) stray(line);
      std::ofstream(target[0], std::ios::app | std::ios::binary) << line.substr(5, redirect - 5) << "\r\n";
    } else if (w[0] == "start" && w.size() == 3 && w[1].empty()) {
      g_errorlevel = run({w[2]}, false);
    } else if (w[0] == "exit" && w.size() == 3 && w[1] == "/b") {
      return std::atoi(w[2].c_str());
    } else {
      stray(line);
    }
  }
  return g_errorlevel;
}
