// The linear matcher against the plain recursive definition, on short patterns and names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mw/agent_tools/search.hpp"
#include "mw/base/text.hpp"

namespace {

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t at = 0; at < s.size();) {
    const auto step = mw::decode_utf8(s, at);
    out.push_back(step.code_point);
    at += step.length;
  }
  return out;
}

bool reference(std::u32string_view p, std::u32string_view n, int& budget) {
  if (--budget < 0) return false;
  if (p.empty()) return n.empty();
  if (p[0] == U'*') {
    for (std::size_t k = n.size() + 1; k-- > 0;) {
      if (reference(p.substr(1), n.substr(n.size() - k), budget)) return true;
    }
    return false;
  }
  if (n.empty()) return false;
  return (p[0] == U'?' || p[0] == n[0]) && reference(p.substr(1), n.substr(1), budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = input.substr(split + 1);
  const bool got = mw::agent_tools::glob_match(pattern, name);
  int budget = 200000;  // the reference is exponential: compare only where it finishes
  const bool want = reference(code_points(pattern), code_points(name), budget);
  if (budget >= 0 && got != want) std::abort();
  return 0;
}
