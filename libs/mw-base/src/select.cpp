#include "mw/base/select.hpp"

#include <random>

namespace mw {
namespace select_detail {

std::size_t random_start(std::size_t n) {
  if (n <= 1) return 0;
  thread_local std::minstd_rand gen{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen);
}

}  // namespace select_detail

SignalSource::SignalSource(const boost::asio::any_io_executor& ex,
                           std::initializer_list<int> signals)
    : set_(std::make_unique<boost::asio::signal_set>(ex)),
      op_([set = set_.get()](OpSource<int>::Done done) {
        set->async_wait([done](const boost::system::error_code& ec, int signal) {
          // A cancelled wait (the source is going away) leaves the source waiting for good.
          if (!ec) done(signal);
        });
      }) {
  for (int s : signals) set_->add(s);
}

SignalSource::~SignalSource() {
  boost::system::error_code ignored;
  set_->cancel(ignored);
}

}  // namespace mw
