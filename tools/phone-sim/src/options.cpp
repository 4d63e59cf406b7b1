#include "mw/phone_sim/options.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "mw/base/files.hpp"
#include "mw/base/json.hpp"
#include "mw/protocol/input_messages.hpp"
#include "mw/protocol/screen_messages.hpp"
#include "mw/protocol/system_messages.hpp"
#include "mw/protocol/transfer_messages.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::phone_sim {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<double> parse_number(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

template <typename Int>
std::optional<Int> parse_int(std::string_view s) {
  Int v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "5s", "500ms", "2.5" (seconds).
std::optional<Millis> parse_duration(std::string_view s) {
  double scale = 1000.0;
  if (s.ends_with("ms")) {
    s.remove_suffix(2);
    scale = 1.0;
  } else if (s.ends_with("s")) {
    s.remove_suffix(1);
  }
  auto v = parse_number(s);
  if (!v || *v * scale > 1e12) return std::nullopt;
  return Millis(static_cast<std::int64_t>(std::llround(*v * scale)));
}

// "PATH[:name=N][:size=N][:chunk=N][:id=X]": settings are taken from the end for as long as
// the last part names one, so a path may hold colons but a setting's value may not.
std::expected<FileSend, std::string> parse_file_step(std::string_view arg) {
  FileSend file;
  std::string_view rest = arg;
  for (;;) {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) break;
    const std::string_view part = rest.substr(colon + 1);
    const auto eq = part.find('=');
    const std::string_view key = part.substr(0, eq == std::string_view::npos ? 0 : eq);
    if (key != "name" && key != "size" && key != "chunk" && key != "id") break;
    const std::string_view value = part.substr(eq + 1);
    if (key == "name") {
      file.name = std::string(value);
    } else if (key == "id") {
      file.complete_id = std::string(value);
    } else if (key == "size") {
      auto n = parse_int<std::int64_t>(value);
      if (!n) return std::unexpected(fmt::format("file step: `{}` is not a size", value));
      file.size = *n;
    } else {
      auto n = parse_int<std::size_t>(value);
      if (!n || *n == 0 || *n > kMaxFileChunk)
        return std::unexpected(fmt::format("file step: chunk `{}` is not 1 to {} bytes", value, kMaxFileChunk));
      file.chunk = *n;
    }
    rest = rest.substr(0, colon);
  }
  rest = trim(rest);
  if (rest.empty()) return std::unexpected(std::string("script step `file` needs a path"));
  file.path = std::string(rest);
  return file;
}

// Whether `name` is one of the enumeration's texts as they travel.
template <class E>
bool is_wire_name(std::string_view name) {
  for (const auto& [value, text] : json::EnumTexts<E>::items)
    if (text == name) return true;
  return false;
}

std::expected<ScriptStep, std::string> parse_step(std::string_view text) {
  using K = ScriptStep::Kind;
  const auto colon = text.find(':');
  const auto word = trim(text.substr(0, colon));
  const std::string arg(colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1));
  ScriptStep step;
  step.arg = arg;
  auto need_arg = [&]() -> std::expected<void, std::string> {
    if (arg.empty()) return std::unexpected(fmt::format("script step `{}` needs an argument", word));
    return {};
  };
  if (word == "metadata") {
    step.kind = K::Metadata;
  } else if (word == "features") {
    step.kind = K::Features;
    if (!arg.empty() && arg != "speakerOn")
      return std::unexpected(fmt::format("script step `{}`: the only switch is speakerOn", text));
  } else if (word == "video" || word == "audio" || word == "wait") {
    step.kind = word == "video" ? K::Video : word == "audio" ? K::Audio : K::Wait;
    const auto a = trim(arg);
    if (a.empty()) {
      step.duration = Millis(word == "wait" ? 1000 : 5000);
    } else if (a.ends_with('f') && word != "wait") {
      auto n = parse_int<std::uint64_t>(a.substr(0, a.size() - 1));
      if (!n) return std::unexpected(fmt::format("bad count in script step `{}`", text));
      step.count = *n;
    } else if (auto d = parse_duration(a)) {
      step.duration = *d;
    } else {
      return std::unexpected(fmt::format("bad duration in script step `{}`", text));
    }
    step.arg = std::string(a);
  } else if (word == "touch") {
    step.kind = K::Touch;
    if (auto r = need_arg(); !r) return std::unexpected(r.error());
  } else if (word == "key") {
    step.kind = K::Key;
    if (auto r = need_arg(); !r) return std::unexpected(r.error());
  } else if (word == "keycode") {
    step.kind = K::Keycode;
    if (!parse_int<std::uint16_t>(trim(arg))) {
      return std::unexpected(fmt::format("bad key code in script step `{}`", text));
    }
  } else if (word == "screenControl") {
    if (!mw::json::from_string<protocol::ScreenControl>(arg))
      return std::unexpected(fmt::format("script step `{}`: not a ScreenControl record", text));
    step.kind = K::ScreenControlRecord;
  } else if (word == "touchEvent" || word == "keyEvent" || word == "screenInput") {
    // The record is checked here, so that a script with a broken one does not start at all.
    const bool ok = word == "touchEvent"  ? mw::json::from_string<protocol::TouchEvent>(arg).has_value()
                    : word == "keyEvent" ? mw::json::from_string<protocol::KeyEvent>(arg).has_value()
                                         : mw::json::from_string<protocol::ScreenInput>(arg).has_value();
    if (!ok) return std::unexpected(fmt::format("script step `{}`: not a {} record", text, word));
    step.kind = word == "touchEvent" ? K::TouchRecord : word == "keyEvent" ? K::KeyRecord : K::ScreenInputRecord;
  } else if (word == "request") {
    step.kind = K::Request;
    const auto a = trim(arg);
    if (a != "apps" && a != "windows" && a != "installed" && a != "clipboard") {
      return std::unexpected(
          fmt::format("script step `{}`: request apps, windows, installed or clipboard", text));
    }
    step.arg = std::string(a);
  } else if (word == "clipboard") {
    step.kind = K::Clipboard;
  } else if (word == "activate" || word == "quit") {
    step.kind = word == "activate" ? K::Activate : K::Quit;
    // App ids hold colons themselves ("pid:12"): only a last ":force" of a quit is a setting.
    std::string_view id = trim(arg);
    if (step.kind == K::Quit && id.ends_with(":force")) {
      step.force = true;
      id.remove_suffix(std::string_view(":force").size());
    }
    if (id.empty()) return std::unexpected(fmt::format("script step `{}` needs an app id", word));
    step.arg = std::string(id);
  } else if (word == "system") {
    step.kind = K::System;
    const std::string_view a = arg;
    const auto split = a.find(':');
    const std::string_view name = trim(a.substr(0, split));
    if (!is_wire_name<protocol::SystemCommandKind>(name))
      return std::unexpected(fmt::format("script step `{}`: unknown system command", text));
    step.arg = std::string(name);
    if (split != std::string_view::npos) step.argument = std::string(a.substr(split + 1));
  } else if (word == "text") {
    step.kind = K::Text;
    const std::string_view name = trim(arg);
    if (!is_wire_name<protocol::TextCommandKind>(name))
      return std::unexpected(fmt::format("script step `{}`: unknown text command", text));
    step.arg = std::string(name);
  } else if (word == "await") {
    step.kind = K::Await;
    const std::string_view name = trim(arg);
    if (!frame_kind_byte(name)) return std::unexpected(fmt::format("script step `{}`: unknown frame kind", text));
    step.arg = std::string(name);
  } else if (word == "screen") {
    step.kind = K::Screen;
    const std::string_view a = arg;
    const auto split = a.find(':');
    const std::string_view name = trim(a.substr(0, split));
    if (!is_wire_name<protocol::ScreenControlCommand>(name))
      return std::unexpected(fmt::format("script step `{}`: unknown screen command", text));
    step.arg = std::string(name);
    if (split != std::string_view::npos) {
      if (!parse_int<std::int64_t>(trim(a.substr(split + 1))))
        return std::unexpected(fmt::format("bad page in script step `{}`", text));
      step.argument = std::string(trim(a.substr(split + 1)));
    }
  } else if (word == "press" || word == "pressMark") {
    step.kind = word == "press" ? K::Press : K::PressMark;
    const std::string_view a = arg;
    const auto split = a.find(':');
    if (split == std::string_view::npos)
      return std::unexpected(fmt::format("script step `{}` needs REQUESTID:{}", text, word == "press" ? "REF" : "TITLE"));
    step.arg = std::string(a.substr(0, split));
    step.argument = std::string(a.substr(split + 1));
  } else if (word == "workspace") {
    step.kind = K::Workspace;
    const std::string_view a = arg;
    const auto first = a.find(':');
    const std::string_view action = a.substr(0, first);
    if ((action != "openPicker" && action != "select") || first == std::string_view::npos)
      return std::unexpected(fmt::format("script step `{}`: workspace:openPicker:REQ or workspace:select:REQ[:ID]", text));
    const std::string_view rest = a.substr(first + 1);
    const auto second = rest.find(':');
    step.arg = std::string(action);
    step.argument = std::string(rest.substr(0, second));
    if (step.argument->empty()) return std::unexpected(fmt::format("script step `{}` needs a request id", text));
    if (second != std::string_view::npos) {
      if (action != "select") return std::unexpected(fmt::format("script step `{}`: only select takes an id", text));
      step.workspace_id = std::string(rest.substr(second + 1));
    }
  } else if (word == "agenttask") {
    // The title runs to the first colon, the items to the second; the transcript, when there
    // is one, takes the rest, colons and all. No items, or an empty list, sends [].
    step.kind = K::AgentTask;
    const std::string_view a = arg;
    const auto first = a.find(':');
    step.arg = std::string(a.substr(0, first));
    if (first != std::string_view::npos) {
      const std::string_view rest = a.substr(first + 1);
      const auto second = rest.find(':');
      const std::string_view items = rest.substr(0, second);
      for (std::size_t at = 0; !items.empty() && at <= items.size();) {
        auto bar = items.find('|', at);
        if (bar == std::string_view::npos) bar = items.size();
        step.items.emplace_back(items.substr(at, bar - at));
        at = bar + 1;
      }
      if (second != std::string_view::npos) step.argument = std::string(rest.substr(second + 1));
    }
  } else if (word == "file") {
    step.kind = K::File;
    auto file = parse_file_step(arg);
    if (!file) return std::unexpected(file.error());
    step.file = std::move(*file);
  } else {
    return std::unexpected(fmt::format("unknown script step `{}`", text));
  }
  return step;
}

}  // namespace

std::optional<std::uint8_t> frame_kind_byte(std::string_view name) {
  for (std::uint8_t b = 0; b < protocol::kNamedFrameKinds; ++b)
    if (protocol::frame_kind_name(protocol::frame_kind_from_byte(b)) == name) return b;
  return std::nullopt;
}

std::expected<std::vector<ScriptStep>, std::string> parse_script(std::string_view text) {
  std::vector<ScriptStep> steps;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // A whole-record step holds JSON, commas and all: it runs to the end of its line.
    const auto rest = text.substr(pos);
    const auto lead = rest.find_first_not_of(" \t");
    const bool record = lead != std::string_view::npos &&
                        (rest.substr(lead).starts_with("touchEvent:") || rest.substr(lead).starts_with("keyEvent:") ||
                         rest.substr(lead).starts_with("screenInput:") ||
                         rest.substr(lead).starts_with("screenControl:"));
    auto end = text.find_first_of(record ? "\n" : ",\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const auto item = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (item.empty() || item.front() == '#') continue;
    auto step = parse_step(item);
    if (!step) return std::unexpected(step.error());
    steps.push_back(std::move(*step));
  }
  return steps;
}

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inline_value;
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", name));
      return args[++i];
    };
    // Options whose value may be left out take the next argument only when it is no option.
    auto optional_value = [&]() -> std::optional<std::string_view> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size() && !args[i + 1].starts_with("-")) return args[++i];
      return std::nullopt;
    };
    auto seconds = [&]() -> std::expected<Millis, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto d = parse_duration(*v);
      if (!d) return std::unexpected(fmt::format("{}: `{}` is not a duration", name, *v));
      return *d;
    };
    auto integer = [&](int min, int max) -> std::expected<int, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = parse_int<int>(*v);
      if (!n || *n < min || *n > max) return std::unexpected(fmt::format("{}: `{}` is out of range", name, *v));
      return *n;
    };
    auto text = [&](std::string& into) -> std::expected<void, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      into = std::string(*v);
      return {};
    };
    std::expected<void, std::string> r;
    auto set_ms = [&](std::optional<Millis>& into) {
      auto d = seconds();
      if (!d) r = std::unexpected(d.error());
      else into = *d;
    };
    auto set_int = [&](int& into, int min, int max) {
      auto n = integer(min, max);
      if (!n) r = std::unexpected(n.error());
      else into = *n;
    };

    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--port") {
      int p = 0;
      set_int(p, 0, 65535);
      o.port = static_cast<std::uint16_t>(p);
    } else if (name == "--bind") {
      r = text(o.bind);
    } else if (name == "--name") {
      r = text(o.name);
    } else if (name == "--app-version") {
      r = text(o.app_version);
    } else if (name == "--state") {
      std::string s;
      r = text(s);
      o.state_file = s;
    } else if (name == "--script" || name == "--beside") {
      std::string s;
      if (r = text(s); r) {
        auto steps = parse_script(s);
        if (!steps) r = std::unexpected(steps.error());
        else (name == "--script" ? o.script : o.beside) = std::move(*steps);
      }
    } else if (name == "--script-file") {
      std::string s;
      if (r = text(s); r) {
        auto content = mw::read_file(s);
        if (!content) {
          r = std::unexpected(fmt::format("--script-file {}: {}", s, content.error().message()));
        } else if (auto steps = parse_script(*content); !steps) {
          r = std::unexpected(steps.error());
        } else {
          o.script = std::move(*steps);
        }
      }
    } else if (name == "--size") {
      auto v = value();
      if (!v) {
        r = std::unexpected(v.error());
      } else {
        const auto x = v->find('x');
        auto w = parse_int<int>(v->substr(0, x));
        auto h = x == std::string_view::npos ? std::nullopt : parse_int<int>(v->substr(x + 1));
        if (!w || !h || *w < 16 || *h < 16 || *w > 4096 || *h > 4096 || *w % 2 || *h % 2) {
          r = std::unexpected(fmt::format("--size: `{}` is not WIDTHxHEIGHT with even sides from 16 to 4096", *v));
        } else {
          o.width = *w;
          o.height = *h;
        }
      }
    } else if (name == "--stamp-log") {
      std::string s;
      r = text(s);
      o.stamp_log = s;
    } else if (name == "--speaker-wav") {
      std::string s;
      r = text(s);
      o.speaker_wav = s;
    } else if (name == "--audio-stamp-log") {
      std::string s;
      r = text(s);
      o.audio_stamp_log = s;
    } else if (name == "--screen-stamp-log") {
      std::string s;
      r = text(s);
      o.screen_stamp_log = s;
    } else if (name == "--save-dir") {
      std::string s;
      r = text(s);
      if (r && s.empty()) r = std::unexpected(std::string("--save-dir needs a folder"));
      o.save_dir = s;
    } else if (name == "--tool-calls") {
      std::string s;
      r = text(s);
      o.tool_calls = s;
    } else if (name == "--json-log") {
      std::string s;
      r = text(s);
      o.json_log = s;
    } else if (name == "--fps") {
      set_int(o.fps, 1, 120);
    } else if (name == "--bitrate") {
      set_int(o.bitrate_bps, 10'000, 100'000'000);
    } else if (name == "--keyframe-interval") {
      set_int(o.key_frame_interval, 1, 10'000);
    } else if (name == "--start-codes") {
      o.start_codes = true;
    } else if (name == "--deny") {
      o.deny = true;
    } else if (name == "--busy") {
      std::string s;
      r = text(s);
      o.busy_owner = s;
    } else if (name == "--no-reply") {
      o.no_reply = true;
    } else if (name == "--approval-after") {
      set_ms(o.approval_after);
    } else if (name == "--wrong-proof") {
      o.wrong_proof = true;
    } else if (name == "--no-proof") {
      o.no_proof = true;
    } else if (name == "--no-seal") {
      o.no_seal = true;
    } else if (name == "--garbage") {
      o.garbage = true;
    } else if (name == "--stop-pinging-after") {
      set_ms(o.stop_pinging_after);
    } else if (name == "--slow-reader") {
      o.slow_reader = Millis(200);
      if (auto v = optional_value()) {
        auto n = parse_int<int>(*v);
        if (!n || *n < 0) r = std::unexpected(fmt::format("--slow-reader: `{}` is not milliseconds", *v));
        else o.slow_reader = Millis(*n);
      }
    } else if (name == "--ping-interval") {
      std::optional<Millis> d;
      set_ms(d);
      if (d && d->count() == 0) r = std::unexpected(std::string("--ping-interval must be positive"));
      if (d) o.ping_interval = *d;
    } else if (name == "--knock") {
      std::string_view target = "127.0.0.1:8766";
      if (auto v = optional_value()) target = *v;
      std::string_view host = target;
      std::string_view port;
      // "[v6]:port", "host:port", or a host alone.
      if (target.starts_with('[')) {
        const auto close = target.find(']');
        if (close == std::string_view::npos) {
          r = std::unexpected(fmt::format("--knock: `{}` has no closing bracket", target));
        } else {
          host = target.substr(1, close - 1);
          if (close + 1 < target.size()) {
            if (target[close + 1] != ':') r = std::unexpected(fmt::format("--knock: bad target `{}`", target));
            port = target.substr(close + 2);
          }
        }
      } else if (auto c = target.rfind(':'); c != std::string_view::npos && target.find(':') == c) {
        host = target.substr(0, c);
        port = target.substr(c + 1);
      }
      if (r && !port.empty()) {
        auto p = parse_int<std::uint16_t>(port);
        if (!p || *p == 0) r = std::unexpected(fmt::format("--knock: bad port in `{}`", target));
        else o.knock_port = *p;
      }
      if (r && host.empty()) r = std::unexpected(fmt::format("--knock: no host in `{}`", target));
      o.knock_host = std::string(host);
    } else if (name == "--target-pc-id") {
      r = text(o.target_pc_id);
    } else if (name == "--takeover") {
      o.takeover = true;
    } else if (name == "--duration") {
      set_ms(o.duration);
    } else if (name == "--once") {
      o.once = true;
    } else if (name == "--apply-features") {
      o.apply_features = true;
    } else if (name == "--advertise") {
      o.advertise = true;
    } else {
      return std::unexpected(fmt::format("unknown option `{}` (see --help)", name));
    }
    if (!r) return std::unexpected(r.error());
  }
  if (o.deny + o.busy_owner.has_value() + o.no_reply > 1) {
    return std::unexpected(std::string("--deny, --busy and --no-reply exclude each other"));
  }
  if (o.wrong_proof && o.no_proof) {
    return std::unexpected(std::string("--wrong-proof and --no-proof exclude each other"));
  }
  return o;
}

std::string usage_text() {
  return R"(phone-sim: the phone's side of the Myrtlewave wire protocol, as a test peer and demo phone.

Usage: phone-sim [options]

Connection
  --bind ADDR              address to listen on (default 127.0.0.1)
  --port N                 port to listen on (default 8765; 0 picks a free one)
  --knock [HOST:PORT]      connect to the PC's knock port instead (default 127.0.0.1:8766),
                           send PhoneHello, then run the session on that connection
  --target-pc-id ID        targetPcId of the PhoneHello (the PC's id)
  --takeover               ask to take over from another connected phone
  --name NAME              this phone's name (default "Simulated iPhone")
  --app-version TEXT       appVersion of the PhoneHello (default 1.0-sim)
  --state FILE             pairing memory (phone id, a token per PC id); without it every
                           run starts unpaired
  --save-dir DIR           keep what the PC sends back in DIR (made when missing), in files
                           named by kind and arrival (N counts each kind from 1, I is the
                           entry's position in its list from 1):
                             AppList-N.json, WindowList-N.json, InstalledApps-N.json,
                             ClipboardSnapshot-N.json, ClipboardSet-N.json,
                             CommandResult-N.json    the message body as received
                             AppList-N-icon-I.png, InstalledApps-N-icon-I.png,
                             WindowList-N-thumbnail-I.jpg
                                                     the entries' icons and thumbnails
  --duration SECONDS       exit after this long
  --once                   exit when the first session ends
  --apply-features         switch the feature a FeatureControl names and answer with the new
                           FeatureState, as the phone does
  --ping-interval SECONDS  time between own pings (default 2)
  --advertise              announce this phone on multicast DNS as _myrtlewave._tcp.local.
                           (instance: the --name, address: the --bind address, port: the
                           listening port), as the phone app does while it streams

Script (runs once the PC has accepted)
  --script STEPS           steps separated by commas, for example
                           "metadata,video:5s,audio:2s,touch:tap,key:a,request:apps"
  --script-file FILE       the same, one step per line; lines starting with # are skipped
  --beside STEPS           steps run at the same time as the script, for example video
                           while the script sends touches; the script is done when both are
  Steps:
    metadata               StreamMetadata of the camera stream, with its SPS and PPS
    video[:DUR]            H.264 pictures of a moving test pattern (default 5s)
    audio[:DUR]            20 ms Opus packets of a 440 Hz tone (default 5s)
    touch:tap|PHASE        a tap (down, up) or one TouchEvent of that phase
                           (down, move, up, rightDown, rightUp, scroll, click, ...)
    key:TEXT               a KeyEvent typing TEXT
    touchEvent:JSON        one whole TouchEvent, for example {"phase":"move","dx":0.01,"dy":0}
    keyEvent:JSON          one whole KeyEvent, for example {"action":"down","keycode":56}
    screenInput:JSON       one whole ScreenInput, for example {"action":"click","u":0.5,"v":0.5}
    screenControl:JSON     one whole ScreenControl, for example
                           {"command":"extend","display":{"pixelWidth":1179,"pixelHeight":2556}}
                           (each runs to the end of its line, commas and all)
    keycode:N              KeyEvent down and up for key code N
    request:apps|windows|installed|clipboard
                           AppListRequest, WindowListRequest, InstalledAppsRequest or
                           ClipboardRequest
    clipboard:TEXT         ClipboardSet with TEXT
    activate:ID            ActivateApp for the app id (pid:N)
    quit:ID[:force]        QuitApp for the app id, forced with :force
    system:KIND[:ARG]      SystemCommand KIND (volumeUp, launchApp, openURL, showDesktop, ...)
                           with ARG as its argument
    screen:COMMAND[:PAGE]  ScreenControl COMMAND (marks, page, start, stop, ...), with its page
    press:REQUESTID:REF    ScreenInput pressElement of the element reference REF
    pressMark:REQUESTID:TITLE
                           ScreenInput pressElement of the mark titled TITLE in the newest
                           ScreenElements from the PC, by the ref it came with; waits (up to
                           10s) for a page holding such a mark
    text:KIND              TextCommand KIND (uppercase, lowercase, capitalize,
                           trimWhitespace, stripNewlines, bulletList)
    features[:speakerOn]   FeatureStateSnapshot (camera, microphone, trackpad on; with
                           speakerOn the PC is asked to send its own sound)
    file:PATH[:SETTING...] FileOffer, the file in FileChunks, FileComplete; waits for each
                           answer, keeps at most 8 MiB ahead of the PC's progress answers,
                           and stops sending at an "error" answer. SETTINGs, to make the
                           transfer wrong on purpose (values may not hold colons):
                             name=NAME   offer this name instead of the file's own
                             size=N      offer N bytes (may be 0 or negative)
                             chunk=N     N bytes per chunk (default 65536, at most 16 MiB)
                             id=ID       complete under ID instead of the offer's id
    agenttask:TITLE[:ITEMS[:TRANSCRIPT]]
                           AgentTask (the assistant's to-do list) titled TITLE, with the
                           items of ITEMS separated by | (none when ITEMS is left out or
                           empty), and TRANSCRIPT, which runs to the end of the step, when
                           given; the title may not hold a colon
    workspace:openPicker:REQ
                           WorkspaceRequest openPicker with requestId REQ
    workspace:select:REQ[:ID]
                           WorkspaceRequest select of workspace ID (none: the personal folder)
    wait[:DUR]             pause (default 1s)
    await:KIND             wait (up to 10s) for a frame of KIND from the PC (AppList,
                           WindowList, CommandResult, ...) that no earlier await step took
  DUR is 5s, 500ms, 2.5 (seconds) or Nf (exactly N pictures or packets).
  A step's text runs to the next comma; use --script-file for text with commas.

Assistant
  --tool-calls FILE        after the script, send each line of FILE as the body of one
                           AgentToolInvoke, each after the previous call's AgentToolResult or 10 s
  --json-log FILE          append every AgentToolAdvertise, AgentToolResult, CommandResult,
                           WorkspaceState, Notification and ClipboardSet body received to
                           FILE, one {"kind":K,"body":B} per line

Camera
  --size WxH               picture size (default 640x480)
  --fps N                  frame rate (default 30)
  --bitrate BPS            encoder bitrate (default 1000000)
  --keyframe-interval N    pictures between key frames (default 60)
  --stamp-log FILE         draw each picture's number as a bar along the bottom and append
                           "NUMBER NANOSECONDS" (monotonic clock, taken as encoding starts)
                           to FILE, to measure the latency to a camera app
  --start-codes            send every video unit with its 00 00 00 01 start code in front

Audio
  --speaker-wav FILE       write the PC's sound (SpeakerAudio PCM) to FILE as a WAV and append
                           "ARRIVAL_MICROS TIMESTAMP_MICROS BYTES" per packet to FILE.times
  --audio-stamp-log FILE   audio steps send a 20 ms tone burst every 200 ms with silence
                           between, and append "PACKET NANOSECONDS" (monotonic clock, taken
                           as each burst is encoded) to FILE, to measure the latency to the
                           PC's output

Screen
  --screen-stamp-log FILE  append "STAMP NANOSECONDS" (monotonic clock, taken once the picture
                           is decoded) to FILE for every screen picture whose frame stamp
                           reads, to measure the latency from the PC's display driver

Misbehaviour
  --deny                   answer "denied"
  --busy OWNER             answer "busy" with ownerName OWNER
  --no-reply               never answer the hello
  --approval-after SECONDS answer "pending", then "accepted" after SECONDS
  --wrong-proof            prove with a token the PC does not hold
  --no-proof               send no nonce and no proof
  --no-seal                never agree to sealing
  --garbage                random bytes between frames once live
  --stop-pinging-after SECONDS
                           stop pinging and echoing this long after going live
  --slow-reader[=MS]       pause MS (default 200) before every small read

Output: one line per received message ("recv <Kind> <length> <details>") and one per change
of state ("state: ..."), on standard output, flushed line by line. Tokens and proofs are
never printed. Every FileAck adds "ack: <status> <receivedBytes>" and, when it names one,
" <path>" (escaped). Every ClipboardSet (the PC's clipboard, sent by its user) adds
"clipboard from PC: N chars: TEXT", the text in full (escaped). With --save-dir, every file
written adds "saved NAME", or "could not save NAME: REASON". Every FocusState received while
live adds "focus state N while live" (N counts them), and a session that went live ends with
"state: received N FocusState frame(s) while live".
)";
}

}  // namespace mw::phone_sim
