#include <cstdio>
#include <cstring>

#include "mw/link/args.hpp"
#include "mw/link/console.hpp"
#include "mw/link/host_error.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("mw-link-host %s\n", MW_VERSION);
    return 0;
  }
  auto& console = mw::link::process_console();
  auto args = mw::link::parse_process_args(argc, argv);  // exits with status 2 after the usage
  if (!args) {
    console.err(mw::link::fatal_line(args.error()));
    return 1;
  }
  // The room is built in a later step; never pretend to run one.
  console.err(mw::link::fatal_line(mw::link::HostError("the room is not available in this build yet")));
  return 1;
}
