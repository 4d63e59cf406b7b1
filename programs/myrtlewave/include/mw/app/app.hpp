// The program's body: command line, preamble, the one-shot modes and the normal run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mw/app/command_line.hpp"

namespace mw::app {

// "Local\Myrtlewave-<USERNAME>" ("user" when USERNAME is unset or not valid text).
std::u16string single_instance_name();

// Runs the mode the command line asks for; the result is the exit status. `args` holds the
// arguments after the program name.
boost::asio::awaitable<int> app_main(std::vector<std::string> args);

// The process entry's work: the runtime, app_main on it, the exit status.
int run_program(int argc, char** argv);

}  // namespace mw::app
