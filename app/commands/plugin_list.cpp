/*
 * Joins what the supervisor, the store's receipts and the store overview know about each plugin
 * into one JSON text for the page. plugin_list_json first gathers the store's side for each id,
 * then takes a fresh snapshot and renders each record with the facts found for it. The page
 * command runs this on the blocking pool, because gathering the facts reads whole folders, and
 * takes its seams from the command host if that has some. Retrying the provisioning shares none of
 * this: it starts a task on the supervisor's Python runtime and answers without waiting.
 */
#include "app/commands/plugin_list.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "app/commands/page_state.hpp"
#include "app/services/services.hpp"
#include "core/base/runtime.hpp"
#include "core/json/value.hpp"
#include "core/plugins/session/python.hpp"
#include "core/plugins/supervisor.hpp"
#include "core/store/client.hpp"
#include "core/store/overview.hpp"
#include "core/store/receipts.hpp"
#include "core/themes/bundled.hpp"

namespace korvel::commands {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// What the list says of a plugin id beside its manifest and status.
struct StoreFacts {
  // The defaults describe a plugin that the store knows nothing about; they also serve for records
  // that have no facts at all.
  std::string origin = "user";
  std::optional<std::string> version;
  std::optional<std::string> update;
  bool modified = false;
  std::optional<std::string> blocked;
};

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Absent text becomes null, while text that is present but empty stays "".
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Needs a supervisor, which the caller has checked; the store client may be missing. Without it
// the receipts are still read from the supervisor's data root, so "community", `modified` and
// `blocked` keep working, but no plugin is "base" and none has an update.
std::map<std::string, StoreFacts> store_facts(const app::Services& services,
                                              const PluginListSeams& seams) {
  const plugins::PluginSupervisor& supervisor = *services.supervisor;
  const store::StoreClient* client = services.store.get();
  const std::filesystem::path root = client ? client->data_root() : supervisor.data_root();
  auto snapshot = plugins::snapshot_plugins(supervisor);
  store::Receipts receipts = store::receipts::load_receipts(root);

  // Each receipt-bearing folder is read once: the overview is handed what was found here
  // instead of digesting the same folders again.
  store::OverviewInputs inputs;
  std::map<std::string, bool> modified;
  for (const auto& record : snapshot) {
    if (record.manifest)
      inputs.manifest_versions.insert_or_assign(record.id, record.manifest->manifest.version);
    auto receipt = receipts.plugins.find(record.id);
    // The second condition keeps an id that occurs twice in the snapshot from being digested
    // twice.
    if (receipt == receipts.plugins.end() || modified.contains(record.id)) continue;
    const std::string& digest = receipt->second.installed_digest;
    modified[record.id] = seams.folder_modified
                              ? seams.folder_modified(root, record.id, digest)
                              : store::receipts::plugin_folder_modified(root, record.id, digest);
  }
  std::optional<store::StoreOverview> overview;
  if (client) {
    for (const auto& theme : themes::bundled_themes()) inputs.bundled_themes.push_back(theme.name);
    // Copied and not moved, because `modified` is read again when the facts are put together.
    inputs.known_modified = modified;
    overview = store::build_store_overview(*client, inputs);
  }

  std::map<std::string, StoreFacts> out;
  for (const auto& record : snapshot) {
    StoreFacts facts;
    auto receipt = receipts.plugins.find(record.id);
    const bool has_receipt = receipt != receipts.plugins.end();
    // The base ids are asked first, so a base plugin with a receipt stays "base" and still gets
    // its `modified` and `blocked` from that receipt below.
    if (client && contains(client->settings().base_plugin_ids, record.id)) {
      facts.origin = "base";
    } else if (has_receipt) {
      facts.origin = "community";
    }
    if (record.manifest) facts.version = record.manifest->manifest.version;
    if (overview) {
      for (const auto& entry : overview->entries) {
        // The overview mixes kinds of items, so an equal id alone is not enough. The first plugin
        // entry that matches ends the search, with or without an update.
        if (entry.kind != store::ItemKind::kPlugin || entry.id != record.id) continue;
        if (entry.update) facts.update = entry.update->to_version;
        break;
      }
    }
    if (has_receipt) {
      // The key is present: the loop above entered each id of this same snapshot that has a
      // receipt, so the operator inserts nothing here.
      facts.modified = modified[record.id];
      if (receipt->second.blocked) facts.blocked = receipt->second.blocked->reason;
    }
    out.insert_or_assign(record.id, std::move(facts));
  }
  return out;
}

// The schema with its properties in the order the manifest writes them (any the order does
// not name after them), so that the settings page draws the plugin's form in the plugin's
// order; everything else keeps the tree's byte order.
Ordered schema_json(const plugins::PluginManifest& manifest) {
  const Json& tree = manifest.settings_schema.tree();
  // Copied from a tree with sorted keys, so up to here the properties are in byte order. A schema
  // that is no object, or has no object under "properties", is returned like this.
  Ordered out = tree;
  if (!tree.is_object()) return out;
  auto properties = tree.find("properties");
  if (properties == tree.end() || !properties->is_object()) return out;
  // With the manifest order zone, city, amount the tree holds amount, city, zone. The first loop
  // writes zone, city, amount, and the second adds only names that the order left out. Names in
  // the order without a property are skipped.
  Ordered ordered = Ordered::object();
  for (const auto& name : manifest.settings_order)
    if (auto it = properties->find(name); it != properties->end()) ordered[name] = *it;
  for (auto it = properties->begin(); it != properties->end(); ++it)
    if (!ordered.contains(it.key())) ordered[it.key()] = it.value();
  // Replaces the value under an existing key, so "properties" keeps its place among the schema's
  // other keys.
  out["properties"] = std::move(ordered);
  return out;
}

// Works in two steps: a sorting tree collects the fields, then an order-keeping one takes them
// over. Returning the first directly would sort the schema's properties again.
Ordered entry_json(const plugins::PluginSnapshot& record, const StoreFacts& facts) {
  // A map: the keys come out sorted.
  Json entry = Json::object();
  entry["id"] = record.id;
  // Set before the manifest is looked at, so a record without one still has all the keys, with
  // nulls and an empty tile list.
  entry["name"] = nullptr;
  entry["description"] = nullptr;
  entry["iconDataUrl"] = nullptr;
  entry["settingsSchema"] = nullptr;
  entry["tiles"] = Json::array();
  if (record.manifest) {
    const plugins::PluginManifest& manifest = record.manifest->manifest;
    entry["name"] = manifest.name;
    entry["description"] = text_or_null(manifest.description);
    entry["iconDataUrl"] = text_or_null(record.manifest->icon);
    // Only holds the key's place in the sorted tree; the copying loop below writes schema_json's
    // version instead.
    entry["settingsSchema"] = manifest.settings_schema.tree();
    for (const auto& tile : manifest.tiles) entry["tiles"].push_back(tile_object(tile));
  }
  entry["status"] = std::string(plugins::plugin_status_name(record.status));
  entry["error"] = text_or_null(record.error);
  entry["origin"] = facts.origin;
  entry["version"] = text_or_null(facts.version);
  entry["update"] = text_or_null(facts.update);
  entry["modified"] = facts.modified;
  entry["blocked"] = text_or_null(facts.blocked);
  Ordered out = Ordered::object();
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (it.key() == "settingsSchema" && record.manifest)
      out[it.key()] = schema_json(record.manifest->manifest);
    else
      out[it.key()] = it.value();
  }
  return out;
}

// Provisioning runs at most once at a time and returns at once when the runtime is ready;
// its outcome goes out on the runtime's state broadcast, so nothing is done with it here.
boost::asio::awaitable<void> run_provisioning_retry(
    std::shared_ptr<plugins::ManagedPython> python) {
  // The coroutine takes the shared pointer by value, so the runtime object lives until the attempt
  // has ended.
  auto status = co_await plugins::provision_python_runtime(*python);
  (void)status;
}

}  // namespace

std::string plugin_list_json(const app::Services& services, const PluginListSeams& seams) {
  if (!services.supervisor) return "[]";
  // Only the second snapshot is walked for the output, so a plugin that disappeared in between is
  // left out even though its facts were gathered.
  auto facts = store_facts(services, seams);
  // The second snapshot may hold plugins that appeared since the first: they have no facts
  // and are listed as the user's own.
  const StoreFacts none;
  Ordered list = Ordered::array();
  for (const auto& record : plugins::snapshot_plugins(*services.supervisor)) {
    auto found = facts.find(record.id);
    list.push_back(entry_json(record, found != facts.end() ? found->second : none));
  }
  return json::dump_ordered_tree(list);
}

void register_plugin_list_commands(webshell::Shell& shell, app::Services& services,
                                   PluginListSeams seams) {
  auto host = std::make_shared<const CommandHost>(
      CommandHost{.shell = shell,
                  .services = services,
                  .plugin_list = std::make_shared<const PluginListSeams>(std::move(seams))});
  // The row is looked up by name and dereferenced at once, so "list_plugins" has to stay in the
  // command table under this name.
  install_row(*find_command("list_plugins"), host);
}

namespace page {

boost::asio::awaitable<Answer> list_plugins(NoArguments, CallContext call) {
  // Shared by all calls whose host brings no seams; an empty `folder_modified` selects the store's
  // own check.
  static const auto kNoSeams = std::make_shared<const PluginListSeams>();
  std::shared_ptr<const PluginListSeams> seams =
      call.host->plugin_list ? call.host->plugin_list : kNoSeams;
  app::Services* s = &call.services();
  // The job owns a share of the seams, so they outlive a replaced row while it runs. The services
  // are held by plain pointer and must outlive the job.
  auto build = [s, seams] { return plugin_list_json(*s, *seams); };
  auto text = co_await base::run_blocking(call.shell().runtime(), std::move(build));
  co_return encoded_reply(std::move(text));
}

Answer retry_provisioning(const NoArguments&, const CallContext& call) {
  std::shared_ptr<plugins::ManagedPython> python;
  // Without a supervisor there is no runtime to provision; the answer is null all the same.
  if (call.services().supervisor) python = call.services().supervisor->python();
  if (python) {
    base::spawn(
        call.shell().runtime(), "provisioning retry",
        [python]() -> boost::asio::awaitable<void> { co_await run_provisioning_retry(python); },
        "korvel::commands::runtime");
  }
  return null_reply();
}

}  // namespace page

}  // namespace korvel::commands
