#include "folder_picker.hpp"

#include <fmt/format.h>

#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"
#include "workspaces.hpp"

namespace mw::app {

std::string folder_picker_failure(PickerStep step, std::size_t item, std::string_view description) {
  switch (step) {
    case PickerStep::StartCom: return fmt::format("could not start the folder picker: {}", description);
    case PickerStep::CreateDialog: return fmt::format("could not create the folder picker: {}", description);
    case PickerStep::SetOptions: return fmt::format("could not configure the folder picker: {}", description);
    case PickerStep::SetTitle: return fmt::format("could not title the folder picker: {}", description);
    case PickerStep::Show: return fmt::format("could not show the folder picker: {}", description);
    case PickerStep::GetResults: return fmt::format("could not read the folder selection: {}", description);
    case PickerStep::CountResults: return fmt::format("could not count the folder selection: {}", description);
    case PickerStep::GetItem: return fmt::format("could not read folder {}: {}", item, description);
    case PickerStep::GetItemPath: return fmt::format("could not read folder {}'s path: {}", item, description);
    case PickerStep::DecodeItemPath: return fmt::format("could not decode folder {}'s path: {}", item, description);
  }
  return std::string(description);
}

std::string folder_picker_title(bool chinese) {
  return chinese ? "为 AI 选择文件夹（可多选）" : "Choose folders for the AI (select one or more)";
}

FolderPickerOutcome pick_folders() {
  if (auto cancel = win::get_environment_variable("MYRTLEWAVE_E2E_WORKSPACE_AUTOCANCEL"); cancel && *cancel == "1")
    return std::vector<std::string>{};
  if (auto accept = win::get_environment_variable("MYRTLEWAVE_E2E_WORKSPACE_AUTOACCEPT");
      accept && !accept->empty() && is_valid_utf8(*accept))
    return std::vector<std::string>{*accept};
  return folder_picker_failure(PickerStep::StartCom, 0, "not available in this build");
}

}  // namespace mw::app
