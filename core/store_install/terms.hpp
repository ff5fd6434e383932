// The terms-of-use gate of every install: from the store, from a local ZIP, and the local
// inspection. It sits in the store rather than in the page commands, so agents meet the same
// refusal as the pages.
#pragma once

#include <expected>
#include <filesystem>

#include "core/store/error.hpp"

namespace korvel::store_install {

// Nothing when legal.json in the data root accepts the current terms, else TermsNotAccepted
// ("the terms of use are not accepted yet; accept them under Settings › Legal, then install
// again"). Reads the record anew each time, so an acceptance counts at once. Blocking (one
// small file).
[[nodiscard]] std::expected<void, store::StoreError> ensure_terms_accepted(
    const std::filesystem::path& data_root);

}  // namespace korvel::store_install
