#include "mw/win/shell_dialogs.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "com_classes.hpp"
#include "com_object.hpp"
#include "desktop_log.hpp"
#include "machine.hpp"
#include "mw/win/controls.hpp"
#include "utf16.hpp"
#include "windowing_internal.hpp"

namespace mw::win {
namespace {

LPWSTR task_copy(const std::u16string& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = 0;
  return out;
}

// Opens the dialog as the open desktop window and waits for the script's answer (or takes a
// queued one); the owner is disabled meanwhile, from before the dialog can be seen open.
ShellDialogState::Answer run_dialog(std::string kind, std::u16string title, DWORD options, void* owner) {
  auto m = detail::current_machine();
  const auto owner_handle = reinterpret_cast<std::uintptr_t>(owner);
  std::optional<ShellDialogState::Dialog> to_open;
  auto immediate = m->shell_dialogs.with([&](ShellDialogState& s) -> std::optional<ShellDialogState::Answer> {
    ShellDialogState::Dialog d{++s.next_serial, kind, title, options, owner_handle, std::nullopt};
    if (!s.queued.empty()) {
      d.answer = s.queued.front();
      s.queued.pop_front();
      s.shown.push_back(d);
      return d.answer;
    }
    s.shown.push_back(d);
    if (!s.modal) return ShellDialogState::Answer{true, {}};
    to_open = d;
    return std::nullopt;
  });
  detail::append_desktop_log("shell_dialog", {{"kind", kind}, {"title", detail::utf16_to_utf8_lossy(title)},
                                              {"options", options}});
  if (immediate) return *immediate;
  const bool owner_disabled = owner != nullptr && !enable_window(owner, false);
  const std::uint64_t serial = to_open->serial;
  m->shell_dialogs.with([&](ShellDialogState& s) { s.open = std::move(to_open); });
  ShellDialogState::Answer answer;
  (void)detail::run_modal(*m, [&]() -> std::optional<int> {
    return m->shell_dialogs.with([&](ShellDialogState& s) -> std::optional<int> {
      if (!s.open || s.open->serial != serial) return 0;  // gone: cancelled
      if (!s.open->answer) return std::nullopt;
      answer = *s.open->answer;
      s.open.reset();
      return 1;
    });
  });
  if (owner_disabled) (void)enable_window(owner, true);
  return answer;
}

class ShellItem final : public detail::ComObject<void, IShellItem> {
 public:
  explicit ShellItem(std::u16string path) : path_(std::move(path)) {}
  HRESULT GetDisplayName(SIGDN kind, LPWSTR* name) override {
    if (!name) return e_pointer;
    *name = nullptr;
    if (auto h = detail::gate("shell_item_get_display_name")) return *h;
    if (kind != SIGDN_FILESYSPATH) return e_invalidarg;
    *name = task_copy(path_);
    return *name ? s_ok : e_outofmemory;
  }

 private:
  std::u16string path_;
};

class ShellItemArray final : public detail::ComObject<void, IShellItemArray> {
 public:
  explicit ShellItemArray(std::vector<std::u16string> paths) : paths_(std::move(paths)) {}
  HRESULT GetCount(DWORD* count) override {
    if (!count) return e_pointer;
    if (auto h = detail::gate("shell_item_array_get_count")) return *h;
    *count = static_cast<DWORD>(paths_.size());
    return s_ok;
  }
  HRESULT GetItemAt(DWORD index, IShellItem** item) override {
    if (!item) return e_pointer;
    *item = nullptr;
    if (auto h = detail::gate("shell_item_array_get_item_at")) return *h;
    if (index >= paths_.size()) return e_invalidarg;
    *item = new ShellItem(paths_[index]);
    return s_ok;
  }

 private:
  std::vector<std::u16string> paths_;
};

class FileOpenDialog final : public detail::ComObject<void, IFileOpenDialog> {
 public:
  HRESULT Show(void* owner) override {
    if (auto h = detail::gate("file_open_dialog_show")) return *h;
    const auto answer = run_dialog("file_open", title_, options_, owner);
    if (answer.cancelled) return hresult_cancelled;
    chosen_ = answer.folders;
    shown_ = true;
    return s_ok;
  }
  HRESULT SetOptions(DWORD options) override {
    if (auto h = detail::gate("file_open_dialog_set_options")) return *h;
    options_ = options;
    return s_ok;
  }
  HRESULT GetOptions(DWORD* options) override {
    if (!options) return e_pointer;
    *options = options_;
    return s_ok;
  }
  HRESULT SetTitle(LPCWSTR title) override {
    if (auto h = detail::gate("file_open_dialog_set_title")) return *h;
    title_ = title ? std::u16string(title) : std::u16string();
    return s_ok;
  }
  HRESULT GetResult(IShellItem** item) override {
    if (!item) return e_pointer;
    *item = nullptr;
    if (auto h = detail::gate("file_open_dialog_get_result")) return *h;
    if (!shown_ || chosen_.empty()) return e_unexpected_result;
    *item = new ShellItem(chosen_.front());
    return s_ok;
  }
  HRESULT GetResults(IShellItemArray** items) override {
    if (!items) return e_pointer;
    *items = nullptr;
    if (auto h = detail::gate("file_open_dialog_get_results")) return *h;
    if (!shown_) return e_unexpected_result;
    *items = new ShellItemArray(chosen_);
    return s_ok;
  }

 private:
  static constexpr HRESULT e_unexpected_result = hr(0x8000FFFF);
  std::u16string title_;
  DWORD options_ = 0;
  bool shown_ = false;
  std::vector<std::u16string> chosen_;
};

}  // namespace

HRESULT detail::create_file_open_dialog(refiid riid, void** object) {
  auto* d = new FileOpenDialog;
  const HRESULT h = d->QueryInterface(riid, object);
  d->Release();
  return h;
}

pidlist_absolute sh_browse_for_folder(BROWSEINFOW* info) {
  auto m = detail::current_machine();
  detail::note_thread_affine_call(m, "sh_browse_for_folder");
  if (auto code = detail::enter_call(*m, "sh_browse_for_folder")) {
    set_last_error(*code);
    return nullptr;
  }
  if (info == nullptr) return nullptr;
  const auto answer = run_dialog("browse_for_folder", info->lpszTitle ? std::u16string(info->lpszTitle) : u"",
                                 info->ulFlags, info->hwndOwner);
  if (answer.cancelled || answer.folders.empty()) return nullptr;
  const auto& path = answer.folders.front();
  if (info->pszDisplayName) {
    const auto name = path.substr(path.find_last_of(u"\\/") == std::u16string::npos ? 0 : path.find_last_of(u"\\/") + 1);
    const std::size_t n = std::min(name.size(), max_path - 1);
    std::memcpy(info->pszDisplayName, name.data(), n * sizeof(char16_t));
    info->pszDisplayName[n] = 0;
  }
  return reinterpret_cast<pidlist_absolute>(task_copy(path));
}

bool sh_get_path_from_id_list(const ItemIdList* list, LPWSTR path) {
  if (auto code = detail::enter_call("sh_get_path_from_id_list")) {
    set_last_error(*code);
    return false;
  }
  if (list == nullptr || path == nullptr) return false;
  const std::u16string text(reinterpret_cast<const char16_t*>(list));
  if (text.empty() || text.size() >= max_path) {
    path[0] = 0;
    return false;
  }
  std::memcpy(path, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return true;
}

}  // namespace mw::win
