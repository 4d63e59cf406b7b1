// A failure that ends the link host: a message and the chain of causes below it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mw::link {

struct HostError {
  std::string message;
  std::vector<std::string> causes;  // outermost first

  HostError() = default;
  explicit HostError(std::string msg, std::vector<std::string> why = {})
      : message(std::move(msg)), causes(std::move(why)) {}

  // The message followed by each cause, every one preceded by ": ".
  std::string text() const;
  friend bool operator==(const HostError&, const HostError&) = default;
};

// "[host] FATAL: {}" with the error's text.
std::string fatal_line(const HostError& error);

}  // namespace mw::link
