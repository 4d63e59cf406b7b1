#include "features/agent_task.hpp"

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/files.hpp"
#include "mw/os/clipboard.hpp"
#include "mw/os/received_files.hpp"

namespace mw::app::agent_task {

std::string todo_lines(const std::vector<std::string>& items) {
  std::string lines;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) lines += '\n';
    lines += "- ";
    lines += items[i];
  }
  return lines;
}

std::string todo_file_content(const protocol::AgentTask& task) {
  std::string content = fmt::format("# {}\n\n{}\n", task.title, todo_lines(task.items));
  if (task.transcript && !task.transcript->empty()) content += fmt::format("\n---\n\n{}\n", *task.transcript);
  return content;
}

std::string todo_file_name(std::uint64_t unix_seconds) { return fmt::format("Myrtlewave-tasks-{}.md", unix_seconds); }

std::optional<std::filesystem::path> save_todo_file(const std::filesystem::path& folder,
                                                    const protocol::AgentTask& task,
                                                    std::uint64_t unix_seconds) {
  // A folder that cannot be made shows up as the write's failure.
  (void)mw::create_directories(folder);
  std::filesystem::path path = folder / todo_file_name(unix_seconds);
  if (!mw::write_file_atomic(path, todo_file_content(task))) return std::nullopt;
  return path;
}

void on(AppContext& app, const net::event::AgentTask& e) {
  const protocol::AgentTask& task = e.task;
  (void)os::set_clipboard_text(todo_lines(task.items));
  const auto path = save_todo_file(os::downloads_folder(), task, unix_seconds_now());
  if (!path) return;
  app.output.out(fmt::format("  agent task: {} item(s) → {}", task.items.size(), path->string()));
  show_balloon(app.ui, std::string(pick_text("To-dos received", "已收到待办")), task.title);
  // Shown selected, like a received file: the list is the phone's text, never opened here.
  os::show_in_folder(*path);
}

}  // namespace mw::app::agent_task
