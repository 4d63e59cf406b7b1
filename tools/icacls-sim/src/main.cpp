// icacls, as the stand-in machine's: records each call and answers as scripted. Unscripted, it
// reports the one file as processed, in the console tool's words, and exits with 0.
//
//   icacls.json: {"exitCode": 5, "stdout": "...", "stderr": "..."}
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "mw/win/environment.hpp"
#include "mw/win/process.hpp"

namespace {

std::string fmt_processed(const std::string& path) {
  return "processed file: " + path + "\r\nSuccessfully processed 1 files; Failed processing 0 files\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const auto root = mw::win::stand_in_root();
  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  {
    std::ofstream calls(root / "icacls-calls.jsonl", std::ios::app);
    calls << args.dump() << "\n";
  }

  std::uint32_t code = 0;
  std::string out = fmt_processed(argc > 1 ? argv[1] : "");
  std::string err;
  std::ifstream script(root / "icacls.json");
  if (script) {
    try {
      const auto doc = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(script), {}));
      code = doc.value("exitCode", 0u);
      out = doc.value("stdout", out);
      err = doc.value("stderr", std::string());
    } catch (const nlohmann::json::exception&) {
      code = 1;
      err = "icacls.json is not JSON\r\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  mw::win::exit_process(code);
}
