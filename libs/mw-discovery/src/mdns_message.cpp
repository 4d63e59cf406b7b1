#include "mw/discovery/mdns_message.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace mw::discovery::mdns {
namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxNameWire = 255;
constexpr std::size_t kHeaderSize = 12;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::size_t wire_length(const DnsName& name) {
  std::size_t n = 1;
  for (const auto& l : name.labels) n += 1 + l.size();
  return n;
}

// ---- writing ---------------------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(bool compress) : compress_(compress) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }

  std::expected<void, std::string> name(const DnsName& n, bool lower_case = false) {
    if (wire_length(n) > kMaxNameWire) return std::unexpected("name too long");
    for (std::size_t i = 0; i < n.labels.size(); ++i) {
      std::string suffix;
      if (compress_) {
        // Exact bytes, not case-folded: a pointer must not change how a name is spelt.
        for (std::size_t j = i; j < n.labels.size(); ++j)
          suffix += static_cast<char>(n.labels[j].size()) + n.labels[j];
        if (auto it = offsets_.find(suffix); it != offsets_.end()) {
          u16(static_cast<std::uint16_t>(0xC000 | it->second));
          return {};
        }
        if (out_.size() < 0x3FFF) offsets_.emplace(std::move(suffix), out_.size());
      }
      const auto& label = n.labels[i];
      if (label.empty() || label.size() > kMaxLabel) return std::unexpected("bad label length");
      u8(static_cast<std::uint8_t>(label.size()));
      text(lower_case ? lower(label) : label);
    }
    u8(0);
    return {};
  }

  std::size_t size() const { return out_.size(); }
  void patch_u16(std::size_t at, std::uint16_t v) {
    out_[at] = static_cast<std::uint8_t>(v >> 8);
    out_[at + 1] = static_cast<std::uint8_t>(v);
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  bool compress_;
  std::vector<std::uint8_t> out_;
  std::unordered_map<std::string, std::size_t> offsets_;
};

std::expected<void, std::string> write_data(Writer& w, const RecordData& data, bool lower_case) {
  struct Visitor {
    Writer& w;
    bool lower_case;
    std::expected<void, std::string> operator()(const Ipv4Bytes& a) {
      w.bytes(a);
      return {};
    }
    std::expected<void, std::string> operator()(const Ipv6Bytes& a) {
      w.bytes(a);
      return {};
    }
    std::expected<void, std::string> operator()(const DnsName& n) { return w.name(n, lower_case); }
    std::expected<void, std::string> operator()(const Srv& s) {
      w.u16(s.priority);
      w.u16(s.weight);
      w.u16(s.port);
      return w.name(s.target, lower_case);
    }
    std::expected<void, std::string> operator()(const Txt& t) {
      // A TXT record always holds at least one string (RFC 6763 section 6.1).
      if (t.entries.empty()) w.u8(0);
      for (const auto& e : t.entries) {
        if (e.size() > 255) return std::unexpected("TXT entry longer than 255 bytes");
        w.u8(static_cast<std::uint8_t>(e.size()));
        w.text(e);
      }
      return {};
    }
    std::expected<void, std::string> operator()(const RawData& r) {
      w.bytes(r.bytes);
      return {};
    }
  };
  return std::visit(Visitor{w, lower_case}, data);
}

std::expected<void, std::string> write_record(Writer& w, const ResourceRecord& rr) {
  if (auto r = w.name(rr.name); !r) return r;
  w.u16(rr.type);
  w.u16(static_cast<std::uint16_t>((rr.rr_class & 0x7FFF) | (rr.cache_flush ? 0x8000 : 0)));
  w.u32(rr.ttl);
  const std::size_t length_at = w.size();
  w.u16(0);
  if (auto r = write_data(w, rr.data, false); !r) return r;
  const std::size_t length = w.size() - length_at - 2;
  if (length > 0xFFFF) return std::unexpected("record data too long");
  w.patch_u16(length_at, static_cast<std::uint16_t>(length));
  return {};
}

// ---- reading ---------------------------------------------------------------------------------

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return b_.size() - pos_; }

  std::expected<std::uint8_t, std::string> u8() {
    if (left() < 1) return std::unexpected("truncated message");
    return b_[pos_++];
  }
  std::expected<std::uint16_t, std::string> u16() {
    if (left() < 2) return std::unexpected("truncated message");
    const auto v = static_cast<std::uint16_t>((b_[pos_] << 8) | b_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::expected<std::uint32_t, std::string> u32() {
    auto hi = u16();
    if (!hi) return std::unexpected(hi.error());
    auto lo = u16();
    if (!lo) return std::unexpected(lo.error());
    return (std::uint32_t{*hi} << 16) | *lo;
  }
  std::expected<std::span<const std::uint8_t>, std::string> take(std::size_t n) {
    if (left() < n) return std::unexpected("truncated message");
    auto s = b_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  // A possibly compressed name that must end by `limit`. Each compression pointer must point
  // before the start of the run of labels it ends, so every jump goes strictly backwards and
  // a name cannot loop.
  std::expected<DnsName, std::string> name(std::size_t limit) {
    DnsName out;
    std::size_t wire = 1;
    std::size_t at = pos_;
    std::size_t run_start = pos_;
    std::optional<std::size_t> resume;  // where reading goes on after the first jump
    for (;;) {
      const std::size_t end = resume ? b_.size() : std::min(limit, b_.size());
      if (at >= end) return std::unexpected("truncated name");
      const std::uint8_t len = b_[at];
      if ((len & 0xC0) == 0xC0) {
        if (at + 1 >= end) return std::unexpected("truncated name");
        const std::size_t target = ((len & 0x3F) << 8) | b_[at + 1];
        if (target < kHeaderSize || target >= run_start)
          return std::unexpected("bad compression pointer");
        if (!resume) resume = at + 2;
        at = run_start = target;
        continue;
      }
      if ((len & 0xC0) != 0) return std::unexpected("bad label type");
      if (len == 0) {
        pos_ = resume ? *resume : at + 1;
        return out;
      }
      if (at + 1 + len > end) return std::unexpected("truncated name");
      wire += 1 + len;
      if (wire > kMaxNameWire) return std::unexpected("name too long");
      out.labels.emplace_back(reinterpret_cast<const char*>(b_.data() + at + 1), len);
      at += 1 + len;
    }
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

std::expected<RecordData, std::string> read_data(Reader& r, std::uint16_t type, std::size_t length) {
  const std::size_t end = r.pos() + length;
  if (length > r.left()) return std::unexpected("truncated record data");
  auto exact = [&](RecordData d) -> std::expected<RecordData, std::string> {
    if (r.pos() != end) return std::unexpected("record data length mismatch");
    return d;
  };
  switch (type) {
    case rr_type::A: {
      if (length != 4) return std::unexpected("bad A record length");
      Ipv4Bytes a{};
      auto b = r.take(4);
      std::copy(b->begin(), b->end(), a.begin());
      return a;
    }
    case rr_type::AAAA: {
      if (length != 16) return std::unexpected("bad AAAA record length");
      Ipv6Bytes a{};
      auto b = r.take(16);
      std::copy(b->begin(), b->end(), a.begin());
      return a;
    }
    case rr_type::PTR: {
      auto n = r.name(end);
      if (!n) return std::unexpected(n.error());
      return exact(std::move(*n));
    }
    case rr_type::SRV: {
      if (length < 7) return std::unexpected("bad SRV record length");
      Srv s;
      s.priority = *r.u16();
      s.weight = *r.u16();
      s.port = *r.u16();
      auto n = r.name(end);
      if (!n) return std::unexpected(n.error());
      s.target = std::move(*n);
      return exact(std::move(s));
    }
    case rr_type::TXT: {
      Txt t;
      // No strings at all counts as one empty string (RFC 6763 section 6.1).
      if (length == 0) t.entries.emplace_back();
      while (r.pos() < end) {
        const std::uint8_t n = *r.u8();
        if (n > end - r.pos()) return std::unexpected("bad TXT string length");
        auto b = r.take(n);
        t.entries.emplace_back(reinterpret_cast<const char*>(b->data()), b->size());
      }
      return t;
    }
    default: {
      auto b = r.take(length);
      return RawData{{b->begin(), b->end()}};
    }
  }
}

std::expected<ResourceRecord, std::string> read_record(Reader& r) {
  ResourceRecord rr;
  auto name = r.name(SIZE_MAX);
  if (!name) return std::unexpected(name.error());
  rr.name = std::move(*name);
  auto type = r.u16();
  auto klass = r.u16();
  auto ttl = r.u32();
  auto length = r.u16();
  if (!type || !klass || !ttl || !length) return std::unexpected("truncated record");
  rr.type = *type;
  rr.rr_class = *klass & 0x7FFF;
  rr.cache_flush = (*klass & 0x8000) != 0;
  rr.ttl = *ttl;
  auto data = read_data(r, rr.type, *length);
  if (!data) return std::unexpected(data.error());
  rr.data = std::move(*data);
  return rr;
}

}  // namespace

// ---- names -----------------------------------------------------------------------------------

std::string DnsName::text() const {
  if (labels.empty()) return ".";
  std::string out;
  for (const auto& label : labels) {
    for (char c : label) {
      if (c == '.' || c == '\\') out += '\\';
      out += c;
    }
    out += '.';
  }
  return out;
}

std::expected<DnsName, std::string> DnsName::parse(std::string_view text) {
  DnsName out;
  if (text == ".") return out;
  if (text.empty()) return std::unexpected("empty name");
  std::string label;
  bool pending = false;  // a label has been started (possibly still empty)
  auto finish = [&]() -> std::expected<void, std::string> {
    if (label.empty()) return std::unexpected("empty label in name");
    if (label.size() > kMaxLabel) return std::unexpected("label longer than 63 bytes");
    out.labels.push_back(std::move(label));
    label.clear();
    return {};
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    pending = true;
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::unexpected("name ends in a backslash");
      const auto is_digit = [&](std::size_t k) {
        return k < text.size() && text[k] >= '0' && text[k] <= '9';
      };
      if (is_digit(i + 1) && is_digit(i + 2) && is_digit(i + 3)) {
        const int v = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
        if (v > 255) return std::unexpected("bad escape in name");
        label += static_cast<char>(v);
        i += 3;
      } else {
        label += text[++i];
      }
    } else if (c == '.') {
      if (auto r = finish(); !r) return std::unexpected(r.error());
      pending = false;
    } else {
      label += c;
    }
  }
  if (pending) {
    if (auto r = finish(); !r) return std::unexpected(r.error());
  }
  if (wire_length(out) > kMaxNameWire) return std::unexpected("name longer than 255 bytes");
  return out;
}

bool DnsName::equals(const DnsName& other) const {
  if (labels.size() != other.labels.size()) return false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& a = labels[i];
    const auto& b = other.labels[i];
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
  }
  return true;
}

std::string DnsName::key() const { return lower(text()); }

bool ResourceRecord::same_record(const ResourceRecord& other) const {
  return type == other.type && rr_class == other.rr_class && key() == other.key();
}

std::string ResourceRecord::key() const {
  Writer w(false);
  w.u16(type);
  w.u16(rr_class);
  (void)write_data(w, data, true);
  const auto b = w.take();
  return name.key() + '\0' + std::string(b.begin(), b.end());
}

// ---- messages --------------------------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, std::string> encode_message(const DnsMessage& m) {
  const std::size_t counts[] = {m.questions.size(), m.answers.size(), m.authorities.size(),
                                m.additionals.size()};
  for (auto c : counts)
    if (c > 0xFFFF) return std::unexpected("too many records");
  Writer w(true);
  w.u16(m.id);
  w.u16(m.flags);
  for (auto c : counts) w.u16(static_cast<std::uint16_t>(c));
  for (const auto& q : m.questions) {
    if (auto r = w.name(q.name); !r) return std::unexpected(r.error());
    w.u16(q.type);
    w.u16(static_cast<std::uint16_t>((q.q_class & 0x7FFF) | (q.unicast_response ? 0x8000 : 0)));
  }
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals})
    for (const auto& rr : *section)
      if (auto r = write_record(w, rr); !r) return std::unexpected(r.error());
  if (w.size() > kMaxMessageSize) return std::unexpected("message too large");
  return w.take();
}

std::expected<DnsMessage, std::string> decode_message(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxMessageSize) return std::unexpected("message too large");
  if (bytes.size() < kHeaderSize) return std::unexpected("truncated header");
  Reader r(bytes);
  DnsMessage m;
  m.id = *r.u16();
  m.flags = *r.u16();
  const std::size_t qd = *r.u16(), an = *r.u16(), ns = *r.u16(), ar = *r.u16();
  // Smallest question: root name and four bytes; smallest record: root name and ten bytes.
  if (qd * 5 + (an + ns + ar) * 11 > r.left()) return std::unexpected("counts exceed message");
  m.questions.reserve(qd);
  for (std::size_t i = 0; i < qd; ++i) {
    Question q;
    auto name = r.name(SIZE_MAX);
    if (!name) return std::unexpected(name.error());
    q.name = std::move(*name);
    auto type = r.u16();
    auto klass = r.u16();
    if (!type || !klass) return std::unexpected("truncated question");
    q.type = *type;
    q.q_class = *klass & 0x7FFF;
    q.unicast_response = (*klass & 0x8000) != 0;
    m.questions.push_back(std::move(q));
  }
  for (auto [section, count] : {std::pair{&m.answers, an}, std::pair{&m.authorities, ns},
                                std::pair{&m.additionals, ar}}) {
    section->reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto rr = read_record(r);
      if (!rr) return std::unexpected(rr.error());
      section->push_back(std::move(*rr));
    }
  }
  if (r.left() != 0) return std::unexpected("trailing bytes after message");
  return m;
}

}  // namespace mw::discovery::mdns
