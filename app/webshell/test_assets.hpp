// The test pages under tests/fixtures/pages, compressed by embed_assets like korvel's own.
#pragma once

#include "app/webshell/asset_table.hpp"

namespace korvel::webshell {

AssetTable fixture_assets();

}  // namespace korvel::webshell
