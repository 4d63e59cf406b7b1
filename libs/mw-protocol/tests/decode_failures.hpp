// Table-driven decode failures: each body must fail, with a message holding the given part.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mw/base/bytes.hpp"

namespace mw::protocol::testing {

struct FailingBody {
  std::string_view body;
  std::string_view message_part;  // empty: any failure will do
};

template <class Decoder, std::size_t N>
void expect_decode_failures(Decoder decoder, const FailingBody (&cases)[N]) {
  for (const auto& c : cases) {
    const auto result = decoder(mw::as_bytes(c.body));
    if (result.has_value()) {
      ADD_FAILURE() << "decoded: " << c.body;
      continue;
    }
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
        << c.body << " -> " << result.error().text();
  }
}

}  // namespace mw::protocol::testing
