#include "mw/schtasks_sim/records.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mw::schtasks_sim {

std::filesystem::path state_folder(const std::filesystem::path& root) { return root / "schtasks"; }

std::filesystem::path task_file(const std::filesystem::path& root, std::string_view name) {
  // A file name for a task name: ASCII letters folded, anything outside [a-z0-9_-] as %XX.
  std::string file;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      file.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      file += {'%', kHex[c >> 4], kHex[c & 0x0F]};
    }
  }
  return state_folder(root) / "tasks" / (file.empty() ? "%" : file);
}

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

std::vector<Call> read_calls(const std::filesystem::path& root) {
  std::vector<std::pair<unsigned long, std::filesystem::path>> folders;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(state_folder(root) / "calls", ec))
    folders.emplace_back(std::strtoul(entry.path().filename().c_str(), nullptr, 10), entry.path());
  std::sort(folders.begin(), folders.end());
  std::vector<Call> calls;
  for (const auto& [n, folder] : folders) {
    Call call;
    const std::string args = read_bytes(folder / "args").value_or("");
    for (std::size_t start = 0; start < args.size();) {
      const std::size_t end = args.find('\0', start);
      call.args.push_back(args.substr(start, end - start));
      start = end == std::string::npos ? args.size() : end + 1;
    }
    call.xml = read_bytes(folder / "xml");
    if (auto mode = read_bytes(folder / "xml-mode"))
      call.xml_mode = static_cast<unsigned>(std::strtoul(mode->c_str(), nullptr, 8));
    calls.push_back(std::move(call));
  }
  return calls;
}

void script_answer(const std::filesystem::path& root, std::string_view verb,
                   std::uint32_t exit_code, std::string_view stderr_bytes) {
  write_bytes(state_folder(root) / "answers" / verb,
              std::to_string(exit_code) + "\n" + std::string(stderr_bytes));
}

std::optional<Answer> scripted_answer(const std::filesystem::path& root, std::string_view verb) {
  const auto text = read_bytes(state_folder(root) / "answers" / verb);
  if (!text) return std::nullopt;
  const std::size_t lf = text->find('\n');
  const std::string code = text->substr(0, lf);
  Answer answer;
  // Negative codes are written as Windows prints them; either way the 32 bits are kept.
  answer.exit_code = static_cast<std::uint32_t>(std::strtoll(code.c_str(), nullptr, 0));
  if (lf != std::string::npos) answer.stderr_bytes = text->substr(lf + 1);
  return answer;
}

}  // namespace mw::schtasks_sim
