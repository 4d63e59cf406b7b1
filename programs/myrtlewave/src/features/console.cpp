#include "features/console.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "features/conversation.hpp"
#include "features/desktop.hpp"
#include "features/elevate.hpp"
#include "mw/app/command_line.hpp"
#include "mw/app/language.hpp"
#include "mw/app/log_file.hpp"
#include "mw/app/main_loop.hpp"
#include "mw/base/text.hpp"
#include "mw/os/logon_task.hpp"

namespace mw::app {
namespace {

// Splits at Unicode white space.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos, pos = 0;
  while (pos < s.size()) {
    const Utf8Step step = decode_utf8(s, pos);
    const bool blank = is_white_space(step.code_point);
    if (blank && start != std::string_view::npos) {
      words.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = pos;
    }
    pos += step.length == 0 ? 1 : step.length;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

}  // namespace

ConsoleLine parse_console_line(std::string_view line) {
  if (line.size() >= 3 && (line.starts_with("ai") || line.starts_with("AI")) && line[2] == ' ')
    return console::Ai{std::string(trim_white_space(line.substr(3)))};
  const auto words = words_of(line);
  if (words.empty()) return std::monostate{};
  std::optional<bool> state;
  if (words.size() >= 2) {
    const std::string_view arg = words[1];
    if (arg == "on" || arg == "true" || arg == "1") state = true;
    else if (arg == "off" || arg == "false" || arg == "0") state = false;
    else return console::BadState{std::string(arg)};
  }
  return console::Command{std::string(words[0]), state};
}

std::optional<std::string> console_line_from_bytes(std::string_view bytes) {
  if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  if (bytes.ends_with('\r')) bytes.remove_suffix(1);
  const std::string_view trimmed = trim_white_space(bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Receiver<std::string> start_console_reader() {
  auto [sender, receiver] = unbounded_channel<std::string>();
  std::thread([sender = std::move(sender)] {
    run_guarded([&] {
      // Until the end of input or a read error; a last line without its line feed still counts.
      std::string bytes;
      while (std::getline(std::cin, bytes)) {
        if (!is_valid_utf8(bytes)) break;
        if (auto line = console_line_from_bytes(bytes))
          if (!sender.send(std::move(*line))) break;
      }
    });
  }).detach();
  return std::move(receiver);
}

// ---- the command table -------------------------------------------------------------------------

namespace {

using console::Command;

// One row: the words that name the command (a second word is an alias) and what it does.
struct ConsoleEntry {
  std::array<std::string_view, 2> words;
  void (*run)(MainLoop& loop, const Command& command);
};

void print_help(MainLoop& loop, const Command&) {
  std::string help = console_help_text();
  if (help.ends_with('\n')) help.pop_back();
  loop.app.output.out(help);
}

void quit(MainLoop& loop, const Command&) { loop.console.quit_requested = true; }

template <protocol::Feature F>
void toggle(MainLoop& loop, const Command& command) {
  loop.connection.toggle_feature(loop.app, F, command.state);
}

void switch_camera(MainLoop& loop, const Command&) { loop.connection.switch_camera(loop.app); }
void send_clipboard(MainLoop& loop, const Command&) { send_clipboard_to_phone(loop.app); }
void record(MainLoop& loop, const Command&) { loop.recording.toggle(loop.app, loop.camera.metadata); }
void keep_awake(MainLoop& loop, const Command& command) { loop.keep_awake.command(loop.app, command.state); }
void mute_pc(MainLoop& loop, const Command& command) { mute_pc_command(loop.app, command.state); }
void doctor(MainLoop& loop, const Command&) { loop.connection.explain(loop.app); }
void stats(MainLoop& loop, const Command&) {
  loop.stats.print_totals(loop.app, loop.camera.media_units, loop.camera.video_bytes);
}

void autostart(MainLoop& loop, const Command& command) {
  const bool on = command.state.value_or(!os::autostart_enabled());
  const bool ok = elevate::set_logon_task_elevated(on);
  loop.app.output.out(fmt::format("  → {} {} ({})", pick_text("autostart", "开机自启动"),
                                  on ? pick_text("on", "开") : pick_text("off", "关"),
                                  ok ? pick_text("ok", "成功") : pick_text("failed", "失败")));
}

constexpr ConsoleEntry kCommands[] = {
    {{"help", "?"}, print_help},
    {{"quit", "exit"}, quit},
    {{"camera"}, toggle<protocol::Feature::Camera>},
    {{"mic", "microphone"}, toggle<protocol::Feature::Microphone>},
    {{"voice"}, toggle<protocol::Feature::Voice>},
    {{"trackpad"}, toggle<protocol::Feature::Trackpad>},
    {{"keyboard"}, toggle<protocol::Feature::Keyboard>},
    {{"switch-camera", "flip-camera"}, switch_camera},
    {{"clipboard", "send-clipboard"}, send_clipboard},
    {{"record"}, record},
    {{"autostart"}, autostart},
    {{"keep-awake", "keepawake"}, keep_awake},
    {{"mute-pc", "speaker-mute"}, mute_pc},
    {{"doctor"}, doctor},
    {{"stats"}, stats},
};

const ConsoleEntry* find_command(std::string_view word) {
  for (const auto& entry : kCommands)
    for (std::string_view w : entry.words)
      if (!w.empty() && w == word) return &entry;
  return nullptr;
}

}  // namespace

// The share's words take free text after them, so they are read before the table's parser:
// "share" toggles, "share stop" stops, "share ctl <line>" writes a control line to the host.
static bool handle_share_words(MainLoop& loop, std::string_view line) {
  const std::string_view t = trim_white_space(line);
  if (t == "share") return handle_tray_command(loop, tray::ShareScreen{}), true;
  if (t == "share stop") return handle_tray_command(loop, tray::StopSharing{}), true;
  if (t.starts_with("share ctl ")) {
    handle_tray_command(loop, tray::HostControlLine{std::string(trim_white_space(t.substr(10)))});
    return true;
  }
  return false;
}

void handle_console_line(MainLoop& loop, std::string_view line) {
  if (handle_share_words(loop, line)) return;
  const ConsoleLine parsed = parse_console_line(line);
  const LoopOutput& output = loop.app.output;
  if (const auto* ai = std::get_if<console::Ai>(&parsed)) {
    conversation::add_turn(loop.app, ai->message);
  } else if (const auto* bad = std::get_if<console::BadState>(&parsed)) {
    output.out(fmt::format("  {} '{}' {}", pick_text("unknown state", "未知状态"), bad->argument,
                           pick_text("(use on/off)", "（用 on / off）")));
  } else if (const auto* command = std::get_if<Command>(&parsed)) {
    if (const ConsoleEntry* entry = find_command(command->word)) {
      entry->run(loop, *command);
    } else {
      output.out(fmt::format("  {} '{}' — {}", pick_text("unknown command", "未知命令"), command->word,
                             pick_text("type `help`", "输入 help 查看帮助")));
    }
  }
  loop.recording.publish_state(loop.app);
}

}  // namespace mw::app
