#include "folder_picker.hpp"

#include <fmt/format.h>

#include "folder_text.hpp"
#include "mw/app/language.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/format_message.hpp"
#include "mw/win/shell_dialogs.hpp"
#include "workspaces.hpp"

namespace mw::app {
namespace {

// The system's text for a failure code, or the code itself when the system has none.
std::string hresult_description(win::HRESULT code) {
  const auto value = static_cast<win::DWORD>(code);
  if (auto text = win::format_message_from_system(value)) {
    std::string t(trim_white_space(utf16_to_utf8_lossy(*text)));
    if (!t.empty()) return t;
  }
  return fmt::format("error 0x{:08X}", value);
}

// The apartment of one picker call, left again only when it was entered.
class Apartment {
 public:
  Apartment() : result_(win::CoInitializeEx(nullptr, win::coinit_apartmentthreaded)) {}
  ~Apartment() {
    if (win::succeeded(result_)) win::CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  win::HRESULT result() const { return result_; }

 private:
  win::HRESULT result_;
};

// The string the shell allocated for a display name, freed with the task allocator.
struct TaskString {
  win::LPWSTR text = nullptr;
  ~TaskString() {
    if (text) win::CoTaskMemFree(text);
  }
};

}  // namespace

std::string folder_picker_failure(PickerStep step, std::size_t item, std::string_view description) {
  switch (step) {
    case PickerStep::StartCom: return fmt::format("could not start the folder picker: {}", description);
    case PickerStep::MakeDialog: return fmt::format("could not create the folder picker: {}", description);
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
  // Declared first so the COM objects below are released before the apartment is left.
  const Apartment apartment;
  if (win::failed(apartment.result()))
    return folder_picker_failure(PickerStep::StartCom, 0, hresult_description(apartment.result()));
  const std::u16string title = utf8_to_utf16_lossy(folder_picker_title(chinese_ui()));

  win::ComPtr<win::IFileOpenDialog> dialog;
  if (const auto h = win::CoCreateInstance(win::clsid_file_open_dialog, nullptr, win::clsctx_inproc_server,
                                           win::iid_of<win::IFileOpenDialog>, dialog.put_void());
      win::failed(h) || !dialog)
    return folder_picker_failure(PickerStep::MakeDialog, 0, hresult_description(h));
  if (const auto h = dialog->SetOptions(kFolderPickerOptions); win::failed(h))
    return folder_picker_failure(PickerStep::SetOptions, 0, hresult_description(h));
  if (const auto h = dialog->SetTitle(mw::wide_units(title)); win::failed(h))
    return folder_picker_failure(PickerStep::SetTitle, 0, hresult_description(h));
  if (const auto h = dialog->Show(nullptr); static_cast<std::uint32_t>(h) == kCancelledHresult)
    return std::vector<std::string>{};
  else if (win::failed(h))
    return folder_picker_failure(PickerStep::Show, 0, hresult_description(h));

  win::ComPtr<win::IShellItemArray> items;
  if (const auto h = dialog->GetResults(items.put()); win::failed(h) || !items)
    return folder_picker_failure(PickerStep::GetResults, 0, hresult_description(h));
  win::DWORD count = 0;
  if (const auto h = items->GetCount(&count); win::failed(h))
    return folder_picker_failure(PickerStep::CountResults, 0, hresult_description(h));
  std::vector<std::string> folders;
  for (win::DWORD i = 0; i < count; ++i) {
    const std::size_t n = std::size_t{i} + 1;
    win::ComPtr<win::IShellItem> item;
    if (const auto h = items->GetItemAt(i, item.put()); win::failed(h) || !item)
      return folder_picker_failure(PickerStep::GetItem, n, win::failed(h) ? hresult_description(h) : "no item");
    TaskString name;
    if (const auto h = item->GetDisplayName(win::SIGDN_FILESYSPATH, &name.text); win::failed(h) || !name.text)
      return folder_picker_failure(PickerStep::GetItemPath, n, hresult_description(h));
    auto path = decode_path_utf16(mw::utf16_view(name.text));
    if (!path) return folder_picker_failure(PickerStep::DecodeItemPath, n, path.error());
    if (!path->empty()) folders.push_back(std::move(*path));
  }
  return folders;
}

}  // namespace mw::app
