// The process environment and the known folders.
//
// Windows always sets APPDATA, LOCALAPPDATA, ProgramData, USERPROFILE, TEMP, TMP, USERNAME and
// COMPUTERNAME; feature code reads them by those names and handles their absence itself. Here
// a variable set in the real environment is honoured exactly; when it is unset the stand-in
// supplies the value Windows would have, taken from the XDG base directories:
//
//   APPDATA       $XDG_CONFIG_HOME, else $HOME/.config        (roaming per-user state)
//   LOCALAPPDATA  $XDG_DATA_HOME, else $HOME/.local/share     (logs, update folder)
//   ProgramData   <stand-in root>/ProgramData                 (machine-wide: the rings)
//   USERPROFILE   $HOME, else the password database entry
//   TEMP          $TMPDIR, else /tmp
//   TMP           the value of TEMP
//   USERNAME      $USER, else the password database entry
//   COMPUTERNAME  the host name
//
// The stand-in root holds what Windows keeps machine-wide (registry hives, named objects,
// ProgramData): $MW_WIN_ROOT when set, else $XDG_STATE_HOME/mw-win, else
// $HOME/.local/state/mw-win. ProgramData is per user here on purpose: the rings in it are
// created by this user's processes, and no other account should be able to plant them.
//
// To exercise the "variable not set" paths, a test calls testing::set_environment_override
// (mw/win/testing.hpp) with nullopt, and a child process can be started with
// MW_WIN_UNSET=APPDATA,ProgramData.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mw/win/error.hpp"

namespace mw::win {

// GetEnvironmentVariableW: the value as bytes (no Unicode check), or nullopt when unset.
std::optional<std::string> get_environment_variable(std::string_view name);

// The folder that holds the stand-in's machine-wide state (see above). Not created here.
std::filesystem::path stand_in_root();

enum class KnownFolder {
  RoamingAppData,  // APPDATA
  LocalAppData,    // LOCALAPPDATA
  ProgramData,     // ProgramData
  Profile,         // USERPROFILE
  Downloads,       // USERPROFILE/Downloads
  Videos,          // USERPROFILE/Videos
};

// SHGetKnownFolderPath: the folder's path, built from the variables above; error_file_not_found
// when the variable it comes from is made unset. Creates nothing.
std::expected<std::filesystem::path, DWORD> sh_get_known_folder_path(KnownFolder folder);

// GetTempPathW: the first of TMP, TEMP and USERPROFILE that is set and not empty (as Windows
// looks them up), else /tmp (in place of the Windows folder), ending in a separator. Neither
// checked nor created.
std::expected<std::filesystem::path, DWORD> get_temp_path();

// The product's folder name inside APPDATA, LOCALAPPDATA, ProgramData, Downloads and Videos.
inline constexpr std::string_view kProductFolderName = "Myrtlewave";

// The product's folder under the folder `variable` names (APPDATA, LOCALAPPDATA, ProgramData):
// its value joined with "Myrtlewave". Nothing when the variable is unset, empty or not an
// absolute path: a caller then keeps nothing on disk, or reports that it cannot, rather than
// write into whatever folder the process happens to run in. Creates nothing.
std::optional<std::filesystem::path> product_folder(std::string_view variable);

}  // namespace mw::win
