#include "features/conversation.hpp"

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/protocol/conversation_messages.hpp"

namespace mw::app::conversation {

void add_turn(AppContext& app, std::string_view message) {
  if (message.empty()) {
    app.output.out(fmt::format("  {}", pick_text("usage: ai <message>", "用法：ai <内容>")));
    return;
  }
  net::send_to_phone(app.network, protocol::encode_conversation_append({"user", std::string(message)}));
  app.output.out(fmt::format("  → {}", pick_text("added to the AI conversation", "已加入 AI 对话")));
}

void on(AppContext& app, const net::event::Conversation& e) {
  const auto& messages = e.snapshot.messages;
  std::string last;
  if (!messages.empty()) last = fmt::format(" — {}: {}", messages.back().role, messages.back().content);
  app.output.out(fmt::format("  {} ({} {}){}", pick_text("AI conversation", "AI 对话"), messages.size(),
                             pick_text("messages", "条消息"), last));
}

}  // namespace mw::app::conversation
