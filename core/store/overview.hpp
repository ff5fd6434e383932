// Building the store overview: every item of the held catalog joined with the receipts, the
// folders under plugins/ and themes/ and the settings. Nothing of it is kept; each request
// builds it anew. core/store_views supplies what only the plugin supervisor and the theme code
// know (see build_store_overview there).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/store/client.hpp"
#include "core/store/view.hpp"

namespace korvel::store {

// What the overview needs from outside the store.
struct OverviewInputs {
  // plugin id -> the version of the manifest the supervisor holds for it
  std::map<std::string, std::string> manifest_versions;
  std::vector<std::string> bundled_themes;  // names of the compiled-in themes
  // plugin id -> whether its folder no longer matches its receipt, for a caller that has
  // just found out: those folders are not digested a second time.
  std::map<std::string, bool> known_modified;
};

// Never fails: unreadable receipts count as none, unlistable folders as empty, a folder or
// file that cannot be digested as unmodified. Blocking (folder walks, digests, file reads);
// the state lock is held only for copying out of it.
StoreOverview build_store_overview(const StoreClient& client, const OverviewInputs& inputs);

}  // namespace korvel::store
