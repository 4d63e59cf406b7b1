// Any text as workspaces.json: decoded or refused, and what decodes is written back to a text
// that decodes to the same workspaces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspaces_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = mw::app::parse_workspaces(text);
  if (!doc) return 0;
  mw::app::WorkspaceStore store;
  store.workspaces = doc->workspaces;
  store.last_used_id = doc->last_used_id;
  auto again = mw::app::parse_workspaces(mw::app::workspaces_text(store));
  if (!again || again->workspaces != doc->workspaces || again->last_used_id != doc->last_used_id ||
      again->schema_version != 1)
    std::abort();
  return 0;
}
