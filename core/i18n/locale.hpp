// The interface language tables: the built-in English and German tables (the same files
// the pages use, resources/locales) and drop-in tables under the data root's "locales".
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvel::i18n {

// The flat key -> text table for `language`: English, with German and a drop-in file
// locales/<code>.json merged over it. Never fails; problems are logged and answered with a
// fallback table. Any thread.
nlohmann::json resolve_locale(const std::filesystem::path& data_root, std::string_view language);

// The built-in tables, parsed once on first use (an empty object when one does not parse).
const nlohmann::json& builtin_english();
const nlohmann::json& builtin_german();

}  // namespace korvel::i18n
