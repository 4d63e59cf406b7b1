// The program as tests run it: it trusts the key pair made for this build tree and reads its
// manifest from the loopback update server.
#include "features/update.hpp"
#include "mw/app/app.hpp"
#include "update_test_key.hpp"

int main(int argc, char** argv) {
  mw::app::update::UpdateBuild build;
  build.key = kUpdateTestKey;
  build.manifest_url = "https://127.0.0.1:8443/downloads/windows/manifest.json";
  build.reads_test_variables = true;
  mw::app::update::set_update_build(std::move(build));
  return mw::app::run_program(argc, argv);
}
