// The system's folder dialog with multiple selection, behind the workspaces' picker thread: the
// folders chosen (in the dialog's order), a cancel (no folders) or a failure text naming the
// step that failed. Two environment variables answer it without a dialog in end-to-end runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mw::app {

using FolderPickerOutcome = std::variant<std::vector<std::string>, std::string>;

// The steps that can fail, in their order. (No step is called CreateDialog: the Windows SDK
// defines that name as a macro.)
enum class PickerStep : std::uint8_t {
  StartCom,
  MakeDialog,
  SetOptions,
  SetTitle,
  Show,
  GetResults,
  CountResults,
  GetItem,
  GetItemPath,
  DecodeItemPath,
};
// The failure text of a step; `item` counts from 1 and is used by the item steps only.
std::string folder_picker_failure(PickerStep step, std::size_t item, std::string_view description);
std::string folder_picker_title(bool chinese);
// Pick folders, file-system items only, several at once, the path must exist.
inline constexpr std::uint32_t kFolderPickerOptions = 0x20 | 0x40 | 0x200 | 0x800;
// The HRESULT of a dialog the user cancelled.
inline constexpr std::uint32_t kCancelledHresult = 0x800704C7;

}  // namespace mw::app
