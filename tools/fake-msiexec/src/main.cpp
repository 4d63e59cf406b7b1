// msiexec as tests see it: records how it was called and answers with a scripted exit code.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  const char* root_text = std::getenv("MW_WIN_ROOT");
  const std::filesystem::path root = root_text ? root_text : ".";
  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::ofstream(root / "msiexec-log.jsonl", std::ios::app) << nlohmann::json{{"args", args}}.dump() << "\n";
  int code = 0;
  if (std::ifstream in(root / "msiexec-exit"); in) in >> code;
  return code;
}
