// The escape fuzz target's body, run in every test run on inputs from a fixed random seed (the
// fuzz build explores further). It aborts on an escape.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../fuzz/tool_escape.cpp"

namespace {

TEST(EscapeFuzzBody, AThousandRandomCallSequencesNeverEscape) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> length(2, 48);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 1000; ++i) {
    std::vector<std::uint8_t> input(static_cast<std::size_t>(length(rng)));
    for (auto& b : input) b = static_cast<std::uint8_t>(byte(rng));
    // Piece bytes are mostly small numbers so that paths are made of real names.
    for (std::size_t k = 2; k < input.size(); ++k)
      if (input[k] < 0xF0) input[k] %= 19;
    ASSERT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
  }
}

}  // namespace
