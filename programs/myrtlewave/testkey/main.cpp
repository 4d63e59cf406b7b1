// The program as tests run it: it trusts the key pair made for this build tree and reads its
// manifest from the loopback update server.
#include "features/update.hpp"
#include "mw/app/app.hpp"
#include "update_test_key.hpp"

namespace {
// The key as one block of read-only data, at every optimisation level: assigned straight from
// the constant, an unoptimised build writes it with immediate stores, and the tests that tell
// this program from the released one look for the key's bytes in the file.
[[gnu::used]] const mw::app::update::UpdateKey kTrustedKey = kUpdateTestKey;
}  // namespace

int main(int argc, char** argv) {
  mw::app::update::UpdateBuild build;
  build.key = kTrustedKey;
  build.manifest_url = "https://127.0.0.1:8443/downloads/windows/manifest.json";
  build.reads_test_variables = true;
  mw::app::update::set_update_build(std::move(build));
  return mw::app::run_program(argc, argv);
}
