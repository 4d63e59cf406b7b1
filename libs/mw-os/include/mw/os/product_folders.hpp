// Where the program keeps its data, and removing it when the program is uninstalled: per
// user, start-at-login and the roaming and local product folders; machine-wide, the camera's
// frame ring and its folder under ProgramData.
#pragma once

#include <filesystem>
#include <optional>

namespace mw::os {

// Built afresh on each call from APPDATA, LOCALAPPDATA and ProgramData; nothing when the
// variable names no folder (win::product_folder), so that no other profile's folder and no
// folder relative to wherever the program runs is ever taken for ours. Nothing is created.
std::optional<std::filesystem::path> app_data_folder();        // <APPDATA>/Myrtlewave
std::optional<std::filesystem::path> local_app_data_folder();  // <LOCALAPPDATA>/Myrtlewave
std::optional<std::filesystem::path> vcam_ring_path();         // <ProgramData>/Myrtlewave/vcam-ring.bin

// Remove the folder with everything in it, or the one file. True when it is gone (also when
// it was never there); otherwise "  could not remove {path}: {reason}" goes to standard error.
// A relative path is never removed: it would be taken from whatever the current folder is.
bool remove_folder_logged(const std::filesystem::path& folder);
bool remove_file_logged(const std::filesystem::path& file);

// What the per-user clean-up achieved, in the order it is done.
struct UserDataRemoval {
  bool logon_off = false;           // start-at-login is off now
  bool appdata_gone = false;        // the roaming product folder is gone
  bool local_appdata_gone = false;  // the local product folder is gone
  bool all() const { return logon_off && appdata_gone && local_appdata_gone; }
};

// Deletes the logon task and the legacy Run value, then both per-user folders; every step
// runs whatever the others did. A folder whose variable names none is not gone: "  could not
// remove {variable}/Myrtlewave: {variable} names no folder" goes to standard error.
UserDataRemoval remove_user_data();

// The frame ring file, then its folder; true when both are gone.
bool remove_machine_data();

}  // namespace mw::os
