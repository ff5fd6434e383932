// The built-in documents agents read to write plugins: the plugin guide with its template
// plugin, the UI-kit contract and the kit's class census. Their texts are compiled in from
// resources/plugin-guide and resources/ui-kit; each is parsed at most once per process, on
// first use, behind a one-time initialisation that concurrent first callers wait for. After
// that the values are read-only and safe to read from any thread without a lock.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::guide {

// The texts as compiled in.
std::string_view guide_text();
std::string_view ui_kit_contract_text();
std::string_view kit_classes_text();

// One file of the template plugin, as stored.
struct TemplateFile {
  std::string_view path;
  std::string_view content;
};

// The five files of the Folder watch template in the order an agent writes them: the
// siblings first, the manifest last (its write starts the plugin).
std::span<const TemplateFile> template_files();

// What the template answer tells the agent about copying it.
inline constexpr std::string_view kTemplateNote =
    "Write these files in the listed order with plugin_write_file \u2014 siblings first, "
    "korvel.json LAST (its write starts the plugin). Rename: the folder = manifest id, TILE = "
    "the tile id, the \"folder.\" locale prefix. Keep the shape: first render in @app.on_ready "
    "from the cache, slow work in measure() on a thread, os.replace for the cache, set_settings "
    "spreads app.settings, action() for every icon-only button. plugin.py explains the optional "
    "app icon and the separate cover choice; the full contract is "
    "plugin_guide(section=\"manifest\").folderIcon.";

// Parses a compiled-in document. A text that is not JSON is logged once as an ERROR event
// (target, message and the fields `what`, when given, and `error`) and yields JSON null.
nlohmann::json parse_bundled(std::string_view text, std::string_view target,
                             std::string_view message, std::string_view what = {});

// The parsed plugin guide, or null when its text is not JSON (logged once as "bundled
// plugin-guide/guide.json is invalid").
const nlohmann::json& builtin_guide();
// The parsed UI-kit contract, or null when its text is not JSON (logged once as "bundled
// ui-kit JSON is invalid" with `what` "contract.json").
const nlohmann::json& builtin_ui_kit_contract();
// The kit's class list: the contract's core classes followed by the census's classes. Built
// on first use; the parsed census is not kept. A census that is not JSON is logged like the
// contract (with `what` "kit-classes.json") and contributes nothing.
const nlohmann::json& builtin_class_list();

// The class list of a contract and a census: each one's `classes` array, contract first; a
// missing or non-array `classes` contributes nothing. Always an array.
nlohmann::json class_list_of(const nlohmann::json& contract, const nlohmann::json& census);

// What the guide's answers share about a document: its `version` when that is a non-negative
// integer, else 1; and `key` copied from the document into a reply when the document has it.
std::uint64_t document_version(const nlohmann::json& doc);
void copy_member(const nlohmann::json& doc, nlohmann::json& reply, const char* key);

}  // namespace korvel::guide
