#include "mw/discovery/mdns_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace mw::discovery::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

DnsName name(std::string_view text) { return *DnsName::parse(text); }

ResourceRecord record(std::string_view owner, std::uint16_t type, std::uint32_t ttl,
                      RecordData data, bool flush = false) {
  ResourceRecord rr;
  rr.name = name(owner);
  rr.type = type;
  rr.ttl = ttl;
  rr.cache_flush = flush;
  rr.data = std::move(data);
  return rr;
}

// A 12-byte header followed by `body`, with the given counts.
Bytes message(std::uint16_t qd, std::uint16_t an, const Bytes& body) {
  Bytes b(12 + body.size());
  b[2] = 0x84;
  b[5] = static_cast<std::uint8_t>(qd);
  b[7] = static_cast<std::uint8_t>(an);
  std::copy(body.begin(), body.end(), b.begin() + 12);
  return b;
}

TEST(DnsName, PresentationFormRoundTrips) {
  const auto n = name("Bob\\.s \\\\Phone._myrtlewave._tcp.local.");
  EXPECT_EQ(n.labels, (std::vector<std::string>{"Bob.s \\Phone", "_myrtlewave", "_tcp", "local"}));
  EXPECT_EQ(n.text(), "Bob\\.s \\\\Phone._myrtlewave._tcp.local.");
  EXPECT_EQ(name("local").text(), "local.");
  EXPECT_EQ(name("\\065b.local").labels.front(), "Ab");
  EXPECT_TRUE(name("PIXEL.Local.").equals(name("pixel.local.")));
  EXPECT_TRUE(DnsName::parse(".")->labels.empty());

  for (std::string_view bad : {"", "a..local.", "a\\", ".local.", "\\999.x"})
    EXPECT_FALSE(DnsName::parse(bad)) << bad;
  EXPECT_FALSE(DnsName::parse(std::string(64, 'a') + ".local."));
  std::string long_name;
  for (int i = 0; i < 5; ++i) long_name += std::string(60, 'a') + ".";
  EXPECT_FALSE(DnsName::parse(long_name));  // over 255 bytes on the wire
}

TEST(DnsMessage, EncodesAndDecodesEveryRecordKind) {
  DnsMessage m;
  m.id = 7;
  m.flags = kResponseFlags;
  m.questions.push_back({name("_myrtlewave._tcp.local."), rr_type::PTR, kClassIn, true});
  m.answers.push_back(record("_myrtlewave._tcp.local.", rr_type::PTR, 4500,
                             name("My\\.Phone._myrtlewave._tcp.local.")));
  m.answers.push_back(record("My\\.Phone._myrtlewave._tcp.local.", rr_type::SRV, 120,
                             Srv{1, 2, 8765, name("phone.local.")}, true));
  m.answers.push_back(record("My\\.Phone._myrtlewave._tcp.local.", rr_type::TXT, 4500,
                             Txt{{"id=abc", "", std::string(255, 'x')}}, true));
  m.authorities.push_back(record("phone.local.", 47, 120, RawData{{0xC0, 0x0C, 0, 1, 0x40}}));
  m.additionals.push_back(record("phone.local.", rr_type::A, 120, Ipv4Bytes{192, 168, 1, 40}, true));
  Ipv6Bytes v6{};
  v6[0] = 0xfe;
  v6[1] = 0x80;
  v6[15] = 1;
  m.additionals.push_back(record("phone.local.", rr_type::AAAA, 120, v6, true));

  const auto wire = encode_message(m);
  ASSERT_TRUE(wire) << wire.error();
  const auto back = decode_message(*wire);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);

  // Repeated names are written as pointers: the service type appears once.
  const std::string text(wire->begin(), wire->end());
  std::size_t count = 0;
  for (auto at = text.find("_myrtlewave"); at != std::string::npos; at = text.find("_myrtlewave", at + 1))
    ++count;
  EXPECT_EQ(count, 1u);
}

TEST(DnsMessage, EncodeRejectsWhatTheWireCannotCarry) {
  DnsMessage m;
  m.answers.push_back(record("x.local.", rr_type::TXT, 1, Txt{{std::string(256, 'a')}}));
  EXPECT_FALSE(encode_message(m));

  DnsMessage big;
  for (int i = 0; i < 40; ++i)
    big.answers.push_back(record("x.local.", rr_type::TXT, 1, Txt{{std::string(255, 'a')}}));
  EXPECT_FALSE(encode_message(big));  // over the 9000-byte limit
}

TEST(DnsMessage, DecodeFollowsBackwardPointerChains) {
  // Question "a.local" at 12; answer name "b" + pointer to 12; PTR data pointing at the answer
  // name, which itself ends in a pointer.
  const Bytes body = {1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 1,
                      1, 'b', 0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 10, 0, 2, 0xC0, 25};
  const auto m = decode_message(message(1, 1, body));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->answers[0].name.text(), "b.a.local.");
  EXPECT_EQ(std::get<DnsName>(m->answers[0].data).text(), "b.a.local.");
}

TEST(DnsMessage, TxtWithoutStringsReadsAsOneEmptyString) {
  // Root name, TXT, IN, ttl 10, no data: re-encoding must not change the record.
  const auto m = decode_message(message(0, 1, {0, 0, 16, 0, 1, 0, 0, 0, 10, 0, 0}));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(std::get<Txt>(m->answers[0].data).entries, std::vector<std::string>{""});
  EXPECT_EQ(decode_message(*encode_message(*m)), *m);
}

TEST(DnsMessage, DecodeRejectsMalformedInput) {
  const Bytes a_record = {0, 0, 1, 0, 1, 0, 0, 0, 10};  // root name, A, IN, ttl 10
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"short header", {0, 0, 0x84, 0, 0, 0}},
      {"counts beyond the message", message(0, 200, {0, 0, 1, 0, 1})},
      {"pointer to itself", message(1, 0, {0xC0, 12, 0, 1, 0, 1})},
      {"pointer forwards", message(1, 0, {0xC0, 14, 0, 1, 0, 1})},
      {"pointer loop", message(1, 0, {1, 'a', 0xC0, 12, 0, 1, 0, 1})},
      {"pointer into header", message(1, 0, {0xC0, 2, 0, 1, 0, 1})},
      {"reserved label type", message(1, 0, {0x40, 0, 1, 0, 1})},
      {"label past end", message(1, 0, {5, 'a', 'b'})},
      {"A record of 5 bytes", [&] { auto b = a_record; b.insert(b.end(), {0, 5, 1, 2, 3, 4, 5});
                                    return message(0, 1, b); }()},
      {"PTR with bytes after its name", [&] { auto b = a_record; b[2] = 12;
                                              b.insert(b.end(), {0, 2, 0, 0});
                                              return message(0, 1, b); }()},
      {"SRV name past its data", [&] { auto b = a_record; b[2] = 33;
                                       b.insert(b.end(), {0, 7, 0, 0, 0, 0, 0, 1, 1, 'x', 0});
                                       return message(0, 1, b); }()},
      {"TXT string past its data", [&] { auto b = a_record; b[2] = 16;
                                         b.insert(b.end(), {0, 3, 5, 'a', 'b'});
                                         return message(0, 1, b); }()},
      {"data past message", [&] { auto b = a_record; b.insert(b.end(), {0, 4, 1, 2});
                                  return message(0, 1, b); }()},
      {"trailing bytes", message(1, 0, {0, 0, 1, 0, 1, 9})},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_message(c.bytes)) << c.what;

  // A name longer than 255 bytes, built from pointers to the same long prefix chain.
  Bytes body;
  for (int i = 0; i < 5; ++i) {
    body.push_back(60);
    body.insert(body.end(), 60, 'a');
  }
  body.insert(body.end(), {0, 0, 1, 0, 1});
  EXPECT_FALSE(decode_message(message(1, 0, body)));
}

}  // namespace
}  // namespace mw::discovery::mdns
