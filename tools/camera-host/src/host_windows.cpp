// The camera host on Windows: the library named on the command line, LoadLibraryW.
#include <cstdio>

#include "host.hpp"

namespace mw::tools::camera_host {

std::optional<std::string> registered_library() { return std::nullopt; }

bool write_registration(const std::string&) { return false; }

std::expected<GetClassObjectFn, std::string> load_class_object_entry(const std::string& library) {
  const std::wstring wide(library.begin(), library.end());  // the test's paths are ASCII
  HMODULE module = ::LoadLibraryW(wide.c_str());
  if (!module) return std::unexpected("cannot load " + library + ": error " + std::to_string(::GetLastError()));
  auto entry = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
  if (!entry) return std::unexpected(library + " has no DllGetClassObject");
  return entry;
}

bool write_png(const std::string&, const std::vector<std::uint8_t>&, std::uint32_t, std::uint32_t) {
  std::fprintf(stderr, "camera-host: this build writes no PNG\n");
  return false;
}

}  // namespace mw::tools::camera_host
