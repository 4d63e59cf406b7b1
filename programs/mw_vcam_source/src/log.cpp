#include <fmt/format.h>

#include "mw/vcam_source/camera_source.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/file_access.hpp"
#include "mw/win/process.hpp"

namespace mw::vcam_source {

void LogSwitch::write(std::string_view text) {
  std::call_once(once_, [this] {
    auto value = win::get_environment_variable("MWVCAM_LOG");
    if (value && !value->empty()) path_ = std::filesystem::path(*value);
  });
  if (!path_) return;
  // Each line opens and closes the file, so a deleted log comes back with the next line.
  (void)win::append_to_file(*path_, fmt::format("[pid {}] {}\n", win::get_current_process_id(), text));
}

std::optional<std::filesystem::path> LogSwitch::path() const { return path_; }

void vcam_log(std::string_view text) {
  static LogSwitch log;
  log.write(text);
}

std::string hr_text(HRESULT hr) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(hr)); }

void ensure_mf_started() {
  static std::once_flag once;
  std::call_once(once, [] { (void)win::MFStartup(win::mf_version, win::mfstartup_lite); });
}

}  // namespace mw::vcam_source
