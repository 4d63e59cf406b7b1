// The phone assistant's to-do lists: each one goes to the clipboard as a bulleted list and into
// a Markdown file in the received-files folder, which is then shown selected in its folder.
// Stateless: the file and the clipboard are the whole record of a list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mw/app/app_context.hpp"
#include "mw/net/network.hpp"
#include "mw/protocol/agent_messages.hpp"

namespace mw::app::agent_task {

// "- {item}" for each item, joined by line feeds; empty for no items.
std::string todo_lines(const std::vector<std::string>& items);

// The file: "# {title}", an empty line, the lines and a line feed; a non-empty transcript
// follows after a rule.
std::string todo_file_content(const protocol::AgentTask& task);

// "Myrtlewave-tasks-{unix_seconds}.md": the name carries nothing the phone sent.
std::string todo_file_name(std::uint64_t unix_seconds);

// Writes the list's file into `folder` (made with its parents when missing), replacing a file
// of the same name. The replacement is atomic and renames over the name, so whatever was
// there, a link included, is replaced, never written through. The path, or nothing on failure.
std::optional<std::filesystem::path> save_todo_file(const std::filesystem::path& folder,
                                                    const protocol::AgentTask& task,
                                                    std::uint64_t unix_seconds);

// Event: a to-do list from the phone's assistant.
void on(AppContext& app, const net::event::AgentTask& e);

}  // namespace mw::app::agent_task
