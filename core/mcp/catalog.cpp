/*
 * Holds the table of MCP tools and builds the routers and the server from it. Each row names a
 * tool, its module and its body family, and carries a function that makes its route from the
 * parameter record, the result record, the text the client reads and the body that does the work.
 * catalogue_tools() runs those functions, collects the routes by module and merges them into one
 * router. build_tool_router() puts that router, the prompts and the application's services into an
 * McpServer, and with_store_client() adds the store client afterwards.
 */
#include "core/mcp/catalog.hpp"

#include "core/mcp/action_tools.hpp"
#include "core/mcp/bar_tools.hpp"
#include "core/mcp/capture_tools.hpp"
#include "core/mcp/command_tools.hpp"
#include "core/mcp/data_tools.hpp"
#include "core/mcp/font_tools.hpp"
#include "core/mcp/frame.hpp"
#include "core/mcp/guide.hpp"
#include "core/mcp/guide_tools.hpp"
#include "core/mcp/lifecycle_tools.hpp"
#include "core/mcp/plugin_files.hpp"
#include "core/mcp/plugin_log.hpp"
#include "core/mcp/plugin_reload.hpp"
#include "core/mcp/server.hpp"
#include "core/mcp/shortcut_tools.hpp"
#include "core/mcp/store_tools.hpp"
#include "core/mcp/theme_tools.hpp"

namespace korvel::mcp {

// Looks the name up by the enumerator's value, with no range check, so the names must stand in the
// order of the enumerators. Position 10 holds capture_tools, for example. catalogue_tools() sizes
// its list of routers by the same count of 12, so a new module needs both changed.
std::string_view module_name(ToolModule module) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "plugin_tools", "command_tools", "lifecycle_tools", "data_tools",
      "font_tools",   "bar_tools",     "theme_tools",     "shortcut_tools",
      "ui_kit_tools", "guide_tools",   "capture_tools",   "store_tools"};
  return kNames[static_cast<std::size_t>(module)];
}

namespace {

using M = ToolModule;
using F = BodyFamily;

// A tool with a parameter record `P` answering `R`.
template <class P, class R>
ToolRoute with_params(std::string_view name, std::string_view description, ParamsBody<P, R> body) {
  // P and R are named at each call, so the body has to convert to ParamsBody<P, R>; a body that
  // takes an unrelated record does not compile.
  return tool_route<P, R>(name, description, body);
}
// For tools without arguments: there is no record to describe or to parse.
template <class R>
ToolRoute without_params(std::string_view name, std::string_view description, PlainBody<R> body) {
  return plain_tool_route<R>(name, description, body);
}

// The store_refresh row can name this text without a lambda capture because it has static storage
// duration.
constexpr std::string_view kStoreRefresh =
    "Fetch the catalog from store.korvel.dev (conditional GET), verify its signature, apply "
    "the blocklist to installed plugins and return the new overview. An unreachable store "
    "keeps the last verified catalog and reports it in `catalogState` and `lastError`.";

// Row order matters: catalogue_tools() adds routes in this order within a module. The tool name
// stands twice in a row, once for tool_table() and once for the route, and the two must agree. The
// 37 rows must match kToolCount: one too many does not compile, while a missing one leaves an
// empty row whose make_route would still be called. The descriptions are what clients read, so a
// change to a body's limits or field names has to be repeated here by hand.
const std::array<ToolEntry, kToolCount> kTools = {{
    {"plugin_list", M::kPluginTools, F::kBarState,
     [] {
       // The family is kBarState, shared with bar_get_state, although the module is kPluginTools:
       // module and family are set independently. The text separates two states a client could mix
       // up, since a deactivated plugin has no process while one with hidden tiles still runs.
       return without_params<PluginListResult>(
           "plugin_list",
           "List every installed plugin with name, version, lifecycle status, failure reason, "
           "tiles, its code folder and its writable data directory. Status is starting, running, "
           "failed, stopped, or DEACTIVATED — the last one means the user switched the plugin off "
           "(`pluginsDeactivated`): it is installed and intact but no process runs and none will, "
           "until plugin_set_active(active=true). hiddenTiles names tiles the user took off the "
           "bar while the plugin keeps running (`pluginsHidden`); "
           "plugin_set_visible(\"plugin:<id>:<tile>\", true) shows one again. updateAvailable "
           "marks a bundled plugin that was edited locally while a newer bundled version shipped — "
           "that replacement waits for the user.",
           plugin_tools::plugin_list);
     }},
    {"plugin_read", M::kPluginTools, F::kPluginSource,
     [] {
       // The limits in the text (64 KiB, 200 files, 2 MiB) are plain words, so they have to be
       // updated together with the body's. The path argument is the client's way to reach files
       // named in leftOut.
       return with_params<PluginReadParams, PluginReadResult>(
           "plugin_read",
           "Read a plugin's SOURCE folder recursively: every file with size and UTF-8 content "
           "(files over 64 KiB or binary files are listed without content). Dot-entries and "
           "__pycache__ are skipped. One answer holds at most 200 files and 2 MiB of content; "
           "`leftOut` names the rest, which `path` (one file or subfolder) reads. For what the "
           "plugin WROTE at runtime — its cache, downloads, database — use plugin_data.",
           plugin_tools::plugin_read);
     }},
    {"plugin_write_file", M::kPluginTools, F::kPluginSource,
     [] {
       // The reply fields are spelled out because a write can also restart the plugin, and the
       // client has to judge that start from the answer. Writing the manifest is what starts a new
       // plugin, so the text puts it last, after the files it depends on.
       return with_params<PluginWriteFileParams, PluginWriteResult>(
           "plugin_write_file",
           "Write one whole file into a plugin folder (created as needed): `id` is the folder AND "
           "the plugin id, `path` is relative, the write is atomic. A write into a folder that has "
           "a korvel.json restarts the plugin and the reply waits for the outcome: reload.status "
           "(running | failed | starting | stopped | deactivated), reload.error, reload.settled, "
           "reload.tiles, reload.rendered (tiles whose tile appeared in this start), "
           "reload.warnings (every shell markup report, core rejection and stderr cause of this "
           "start — count 0 is a clean start), reload.logs (the newest 20 entries) and, after a "
           "clean start with tiles, reload.designReview with the exact photograph calls and the "
           "host-checked `done` criteria. A korvel.json is validated before anything is written "
           "(id equals the folder; a python entry script must already exist in the folder); a "
           "rejected manifest changes nothing and a running plugin survives it. New plugin: "
           "siblings first (views.py, locales/en.json, plugin.py), korvel.json LAST — the manifest "
           "write is the start. Gotcha: status running with warnings.count above 0 is a broken "
           "plugin, not a clean start.",
           plugin_tools::plugin_write_file);
     }},
    {"plugin_reload", M::kPluginTools, F::kPluginReload,
     [] {
       // PluginIdParams is also the record of plugin_commands and plugin_remove, so a field added
       // to it shows up in all three tools. The text names the call that lifts the refusal of a
       // deactivated plugin, because a retry alone would be refused again.
       return with_params<PluginIdParams, PluginReloadResult>(
           "plugin_reload",
           "Stop and restart a plugin process, then report the real outcome: status, failure "
           "reason, the tile ids it declares, this start's warnings, rendered tiles and log lines. "
           "Also starts a plugin whose folder exists but failed to load before (e.g. after fixing "
           "its manifest). A DEACTIVATED plugin is refused, not silently skipped — switch it on "
           "with plugin_set_active(active=true) first.",
           plugin_tools::plugin_reload);
     }},
    {"plugin_action", M::kPluginTools, F::kPluginActions,
     [] {
       // The ack means no more than that the event was queued; plugin_call is the tool that waits
       // for a result. The tile is the manifest's local id, weather for example, where
       // plugin_set_visible takes plugin:weather:weather.
       return with_params<PluginActionParams, AckResult>(
           "plugin_action",
           "Queue one UI action for a RUNNING plugin through the same handler as a data-action "
           "click, form submit, or custom context-menu entry. `id` comes from plugin_list; `tile` "
           "is the manifest-local tile id (for example `weather`, NOT `plugin:weather:weather`); "
           "`action` must match the plugin's @app.on_action registration. Optional `value` is "
           "delivered as arbitrary JSON. Success means the event was QUEUED, not that the handler "
           "or its next render has completed; take the follow-up screenshot after the plugin "
           "publishes its new UI. Unknown or stopped plugins are rejected — use plugin_list to "
           "inspect their id and status.",
           plugin_tools::plugin_action);
     }},
    {"plugin_logs", M::kPluginTools, F::kPluginLogs,
     [] {
       // One tool covers two views: with id, the plugin's own entries and what the core said about
       // it; without id, the bar's log. The text points to coreEntries because a plugin that dies
       // before its first line leaves nothing else to read.
       return with_params<PluginLogsParams, PluginLogsResult>(
           "plugin_logs",
           "Why did that not work — one call. With `id`: `pluginEntries` from the process, each "
           "with a `source`: \"log\" (app.log), \"stdout\" (printed non-RPC lines), \"stderr\" "
           "(tracebacks), \"core\" (a request korvel rejected or an input it ignored, with the "
           "supported alternative), \"shell\" (markup the sanitizer removed, an unknown kv-* "
           "class, inline style, an unnamed icon-only control, a raw locale key — with the fix; "
           "once per distinct problem per surface, at most 32 distinct problems per surface, "
           "re-armed by a clean render); and `coreEntries`, what korvel said about the plugin "
           "(started, crashed, restart backoff, invalid manifest). A plugin that dies before its "
           "first line has only coreEntries. Without `id`: the bar's own log (target korvel::shell "
           "for UI errors) and its dependencies. Filters: `level` minimum "
           "(trace|debug|info|warn|error), `contains` substring, `limit` newest N (default 100). "
           "Gotcha: a clean start is silence — read entries whose ts is newer than your last "
           "write; older entries describe a previous version.",
           plugin_tools::plugin_logs);
     }},
    {"plugin_commands", M::kCommandTools, F::kPluginCommands,
     [] {
       // Comes before plugin_call in use, since it supplies the command names and the schemas that
       // call's arguments have to meet. An empty list is a valid answer, not an error.
       return with_params<PluginIdParams, CommandsResult>(
           "plugin_commands",
           "Discover a RUNNING plugin's commands, descriptions and input/output JSON Schemas. "
           "These operate on plugin data without editing code or restarting it. An empty list "
           "means the plugin has not registered commands.",
           command_tools::plugin_commands);
     }},
    {"plugin_call", M::kCommandTools, F::kPluginCommands,
     [] {
       // The result is AnyValue because each plugin command has its own output, so no fixed record
       // fits. The text calls a timeout an unknown outcome: the command may have run although no
       // answer came, and a blind retry could apply it twice.
       return with_params<CallParams, AnyValue>(
           "plugin_call",
           "Call a discovered plugin command and await its actual result (10 s timeout). Unlike "
           "plugin_action, this confirms handler completion. The plugin validates arguments and "
           "owns persistence. A timeout or disconnection means outcome UNKNOWN, not rollback: "
           "query state or retry with the SAME requestId if supported. Use plugin_commands first.",
           command_tools::plugin_call);
     }},
    {"plugin_set_active", M::kLifecycleTools, F::kPluginLifecycle,
     [] {
       // Changes one plugin's entry in pluginsDeactivated, where settings_set on that path
       // replaces the whole list. The text sets it against its two neighbours: hiding leaves the
       // process running, and removal deletes the files.
       return with_params<PluginSetActiveParams, AckResult>(
           "plugin_set_active",
           "Stop or start a plugin's PROCESS (persisted in `pluginsDeactivated`). active=false: no "
           "process, no polling, no popups, stays off across restarts and plugin_reload refuses "
           "it; folder, data directory and settings are kept, so active=true brings it back "
           "exactly as it was. Its tiles leave the bar meanwhile. Hide one tile while the plugin "
           "keeps running: plugin_set_visible. Delete for good: plugin_remove.",
           lifecycle_tools::plugin_set_active);
     }},
    {"plugin_set_visible", M::kLifecycleTools, F::kPluginLifecycle,
     [] {
       // Works on a tile and not on a plugin, so a plugin with two tiles needs two calls to leave
       // the bar.
       return with_params<PluginSetVisibleParams, AckResult>(
           "plugin_set_visible",
           "Show or hide ONE tile tile (persisted in `pluginsHidden`); ids are "
           "`plugin:<pluginId>:<tileId>` from bar_get_state. Hidden means off the bar only: the "
           "plugin keeps running and can still push popups; plugin_list names hidden tiles under "
           "hiddenTiles. Stop the process instead: plugin_set_active(active=false).",
           lifecycle_tools::plugin_set_visible);
     }},
    {"plugin_remove", M::kLifecycleTools, F::kPluginLifecycle,
     [] {
       // The parameters are the same record that plugin_reload takes, so the difference between
       // restarting and deleting rests on the tool name and this text. Keep the warning and the
       // reversible alternative when editing it.
       return with_params<PluginIdParams, AckResult>(
           "plugin_remove",
           "PERMANENTLY delete a plugin — THIS CANNOT BE UNDONE: the code folder, the data "
           "directory (~/.korvel/data/<id>/), the log file and its entries in pluginsDeactivated, "
           "pluginOrder and pluginsHidden; only its settings block in config.plugins survives for "
           "a reinstall. Ask the user first. Reversible alternative: "
           "plugin_set_active(active=false).",
           lifecycle_tools::plugin_remove);
     }},
    {"plugin_data", M::kDataTools, F::kPluginData,
     [] {
       // Counterpart of plugin_read: that one shows the source folder, this one what the plugin
       // wrote at run time, and each text points to the other. PluginDataResult serves both a
       // listing, without path, and one file's content, with it.
       return with_params<PluginDataParams, PluginDataResult>(
           "plugin_data",
           "Read a plugin's DATA directory (~/.korvel/data/<id>/) — what the plugin wrote at "
           "runtime: caches, downloads, SQLite databases, state. Without `path` you get a listing "
           "with sizes and modification times; with `path` (relative to that directory) you get "
           "one file's UTF-8 content. Files over 64 KiB and binary files, a SQLite database "
           "included, come back as metadata only — query those from inside the plugin and log the "
           "result with app.log, then read it via plugin_logs. Use plugin_read for the plugin's "
           "SOURCE code instead. Read-only: the plugin owns these files.",
           data_tools::plugin_data);
     }},
    {"font_list", M::kFontTools, F::kFonts,
     [] {
       // theme_write needs the family and source tokens as a matching pair, so the text explains
       // which source goes with which kind of font. The quoted limits, 50 by default and 100 at
       // most, do not follow the code by themselves.
       return with_params<FontListParams, FontListResult>(
           "font_list",
           "Search installed system families and the checked-in Google Fonts catalog. Write "
           "returned `cssStack` to the slot's family token. For Google, pair it with source token "
           "`google:<catalog-id>`; korvel canonicalizes the family, downloads it locally on theme "
           "activation, and keeps its fallback until ready. For system fonts, pair `cssStack` with "
           "source token `system`; shared themes fall back on hosts where that family is "
           "unavailable. `cached` is meaningful for Google entries because system entries are "
           "already local. Without a query, Google families come in alphabetical order (the "
           "catalog carries no popularity figure). Results default to 50 and are capped at 100.",
           font_tools::font_list);
     }},
    {"bar_get_state", M::kBarTools, F::kBarState,
     [] {
       // Other texts send the client here for full tile ids, and so does the error that
       // bar_ui_state gives for a missing tileId. The two off-lists are explained because one
       // holds tile ids and the other plugin ids.
       return without_params<BarStateResult>(
           "bar_get_state",
           "Current bar state: layout, zOrder, language, theme, appearance, pluginOrder, "
           "pluginsHidden, pluginsDeactivated, shortcuts, effects, popups, MCP settings, "
           "settingsWindow dimensions, and all plugins with their status. The two off-switches are "
           "different things: pluginsHidden holds TILE ids that are hidden while their plugin "
           "keeps running, pluginsDeactivated holds PLUGIN ids with no process at all.",
           bar_tools::bar_get_state);
     }},
    {"bar_set_position", M::kBarTools, F::kSettings,
     [] {
       // Sets the single value layout.position, which settings_get can read back, so it shares the
       // kSettings family with the general settings tools.
       return with_params<BarSetPositionParams, AckResult>(
           "bar_set_position",
           "Move the bar to the top or bottom screen edge (applies live; sets layout.position). "
           "Valid values: top, bottom.",
           bar_tools::bar_set_position);
     }},
    {"settings_get", M::kBarTools, F::kSettings,
     [] {
       // Uses the same dotted paths as settings_set, so a path that was read here can be written
       // there if its root is on that tool's list.
       return with_params<SettingsGetParams, SettingsGetResult>(
           "settings_get",
           "Read the whole config, or the value at a dotted path such as `layout.position`, "
           "`settingsWindow.width`, `mcp.port`, or `plugins.hello.city`.",
           bar_tools::settings_get);
     }},
    {"settings_set", M::kBarTools, F::kSettings,
     [] {
       // The allowed roots are listed by hand, so a new one has to be added to this text before
       // clients learn of it. Two side effects are stated because the path does not show them:
       // setting theme also applies the theme's settings block once, and writing either plugin
       // list replaces it whole.
       return with_params<SettingsSetParams, AckResult>(
           "settings_set",
           "Set a config value at a dotted path. Allowed roots: zOrder, language, theme, "
           "themeExportDir, pluginOrder, plugins, mcp, rendering, layout, shortcuts, "
           "pluginsHidden, pluginsDeactivated, effects, appearance, popups, settingsWindow, audio "
           "(korvel playback volume/mute, notificationSounds, and per-plugin levels). Intermediate "
           "objects are created under `plugins` and `audio.plugins`. Everything applies live "
           "except mcp.enabled / mcp.port and rendering (auto|native|software, Linux only; app "
           "restart). Setting `theme` activates the theme: its tokens apply AND its `settings` "
           "block (if any) is applied one-shot — the user may change anything afterwards; "
           "re-activating resets to the theme again. pluginsHidden and pluginsDeactivated replace "
           "the WHOLE list; plugin_set_visible and plugin_set_active change one entry and explain "
           "what each of them actually does.",
           bar_tools::settings_set);
     }},
    {"plugin_order_set", M::kBarTools, F::kSettings,
     [] {
       // A partial list is enough. By this rule, with tiles A, B and C registered in that order,
       // listing just C gives C, A, B.
       return with_params<PluginOrderSetParams, AckResult>(
           "plugin_order_set",
           "Set the tile display order (applies live). Ids listed first appear in that order; "
           "unlisted tiles follow in registration order. Every tile id has the form "
           "`plugin:<pluginId>:<tileId>`.",
           bar_tools::plugin_order_set);
     }},
    {"provider_snapshot", M::kBarTools, F::kBarState,
     [] {
       // Answers from a cache, so a provider that nothing has subscribed to is missing even where
       // the host offers it. The text therefore sends the client to plugin_guide for what is
       // available.
       return without_params<ProviderSnapshotResult>(
           "provider_snapshot",
           "Cached values of system providers subscribed at least once. An empty result does not "
           "mean a provider is unavailable: plugin_guide(section=\"capabilities\") lists this "
           "host's availableProviders even with no plugins installed. See "
           "plugin_guide(section=\"sdk\") for subscription and control APIs.",
           bar_tools::provider_snapshot);
     }},
    {"theme_list", M::kThemeTools, F::kThemes,
     [] {
       // Activation goes through settings_set, not through a theme tool. The four bundled names
       // also appear in the texts of theme_get and theme_write, so a new bundled theme changes all
       // three.
       return without_params<ThemeListResult>(
           "theme_list",
           "List all themes: the four compiled-in full themes (default, paper, terminal, topbar) "
           "plus every drop-in theme file, each with preview colors, layout and appearance, and "
           "the active one marked. Activate a theme via settings_set(\"theme\", name).",
           theme_tools::theme_list);
     }},
    {"theme_get", M::kThemeTools, F::kThemeInspection,
     [] {
       // Has a family of its own, kThemeInspection, apart from the other three theme tools. The
       // contract is read in steps: contractPath picks a node, a large node answers with an index
       // of its children, and offset continues from nextOffset. It is to be called first because
       // theme_write's settings and font pairs have to follow this contract.
       return with_params<ThemeGetParams, ThemeGetResult>(
           "theme_get",
           "CALL THIS FIRST before creating or editing a theme. Returns the resolved `tokens`, "
           "merged behavior `settings`, `baseTheme`, and the compact authoring `contract`: format, "
           "settings allowlist and font rules. Query details with contractPath (JSON Pointer), "
           "e.g. /baseTokens/--kv-accent, /fonts, /themeSchema or /referenceThemes/paper. Large "
           "nodes return a child-path index; follow its paths or nextOffset (offset parameter). "
           "contractPath=\"\" lists the contract root. Without `name`: the active theme. A "
           "same-named drop-in patches its bundled theme; a drop-in-only theme inherits bundled "
           "default. Plugin HTML consumes tokens via var(--kv-*). For a polished look start from "
           "the closest referenceTheme (default: near-black floating dock, hairline rim, quiet "
           "tiles, the korvel yellow reserved for state; topbar: flat full-width panel at the top "
           "edge, grey mono accent; paper: light warm off-white with an ink-blue accent; terminal: "
           "monospace, square, phosphor-green strip) and keep its recipe: the tile tokens style "
           "tile cards AND shortcut dock buttons together, and tile-hover-lift/-scale set the "
           "hover pop (headroom follows automatically). For public sharing of a finished new "
           "theme, read plugin_guide(section=\"publishing\").",
           theme_tools::theme_get);
     }},
    {"theme_write", M::kThemeTools, F::kThemes,
     [] {
       // The five steps cross four tools and end with theme_get as the check. Writing the file
       // does not activate it; step four does. Settings are applied at activation, which is why a
       // rewritten active theme needs a switch away and back.
       return with_params<ThemeWriteParams, AckResult>(
           "theme_write",
           "Create or replace one drop-in theme file. EXACT WORKFLOW: (1) call theme_get FIRST and "
           "read its contract; query /referenceThemes/<name> with contractPath for a bundled "
           "recipe; (2) when changing fonts, call font_list and set both the family/source token "
           "pair returned by contract.fonts (`system` or `google:<catalog-id>`); (3) call "
           "theme_write with a NEW lowercase name, flat token object, optional settings, and "
           "optional meta (display name/author/version/description — fill it for shareable themes; "
           "users can export any theme as a self-contained file and import such files); (4) "
           "activate via settings_set(\"theme\", name); (5) call theme_get(name) to verify the "
           "resolved result. Omitted tokens inherit bundled default. To start from another bundled "
           "look, copy the queried reference theme's tokens and settings. Settings are dotted "
           "paths from contract.settings.allowedPaths, applied one-shot on every activation; "
           "tokens never go under appearance.tokens. Bundled names (default, paper, terminal, "
           "topbar) are read-only. Rewriting the active theme requires switching away and back to "
           "re-apply it. After creating and verifying a new theme, follow "
           "plugin_guide(section=\"publishing\").offer.",
           theme_tools::theme_write);
     }},
    {"theme_remove", M::kThemeTools, F::kThemes,
     [] {
       // Removing the active theme takes two calls, settings_set for another theme and then this
       // one. A name that does not exist is an error, not a silent success.
       return with_params<ThemeRemoveParams, AckResult>(
           "theme_remove",
           "Permanently remove one drop-in theme and its Zorevovar Uvevu receipt. Bundled themes "
           "are read-only. If active, first activate another theme with settings_set(\"theme\", "
           "name). Missing themes are errors; theme_list shows the available names.",
           theme_tools::theme_remove);
     }},
    {"app_search", M::kShortcutTools, F::kShortcuts,
     [] {
       // Each hit carries exactly one source, which fits shortcut_add's rule of one source per
       // pin, so the client can pass that field on without choosing.
       return with_params<AppSearchParams, AppSearchResult>(
           "app_search",
           "Search installed applications by name or comment, case-insensitive; an empty query "
           "lists all. Each result carries exactly one shortcut_add source: desktopId on Linux or "
           "path on Windows/macOS. No icon data.",
           shortcut_tools::app_search);
     }},
    {"shortcut_list", M::kShortcutTools, F::kShortcuts,
     [] {
       // Shows the pins that shortcut_remove and shortcut_launch address by id. Icon bytes stay
       // out of the answer; iconResolved reports whether an icon was found.
       return without_params<ShortcutListResult>(
           "shortcut_list",
           "List pinned shortcuts and separators with resolved labels. Icon bytes are omitted; "
           "iconResolved tells whether a real icon was found. Path, website, and special pins "
           "carry their source.",
           shortcut_tools::shortcut_list);
     }},
    {"shortcut_add", M::kShortcutTools, F::kShortcuts,
     [] {
       // The rule of exactly one source spans several fields, so the text states it in full, with
       // none for a separator. index inserts, so pins from that position on move back by one.
       return with_params<ShortcutAddParams, AckResult>(
           "shortcut_add",
           "Pin an application, file, folder, website, special item, or visual separator to the "
           "bar (applies live). Exactly ONE source: a desktop id from app_search, an absolute "
           "existing file or folder path, an http(s) url, OR special=computer|trash — a website "
           "pin opens in the system browser and shows the site's favicon. For a separator pass "
           "separator=true with no source. `label` overrides the displayed name (default: "
           "app/path/system-item name or website host). `index` inserts at that position; omitted "
           "appends.",
           shortcut_tools::shortcut_add);
     }},
    {"shortcut_remove", M::kShortcutTools, F::kShortcuts,
     [] {
       // Shares ShortcutIdParams with shortcut_launch; the id is that of the pin, not the desktop
       // id from app_search.
       return with_params<ShortcutIdParams, AckResult>(
           "shortcut_remove", "Unpin a shortcut by its pin id (applies live).",
           shortcut_tools::shortcut_remove);
     }},
    {"shortcut_launch", M::kShortcutTools, F::kShortcuts,
     [] {
       // Unlike the other shortcut tools this one starts a process that outlives the bar, which is
       // why the text puts that in capitals. A separator has nothing to launch and is refused.
       return with_params<ShortcutIdParams, AckResult>(
           "shortcut_launch",
           "Launch a pinned shortcut by its pin id (separators are rejected). This STARTS A "
           "PROCESS on the user's machine (detached — it keeps running when korvel exits), "
           "executing the parsed desktop entry or using the native platform opener for supported "
           "paths, websites, and special items. The MCP server is reachable from localhost only.",
           shortcut_tools::shortcut_launch);
     }},
    {"ui_kit", M::kUiKitTools, F::kUiKit,
     [] {
       // The module is kUiKitTools while the body lives in guide_tools, so the module name does
       // not lead to the code. The section names, and what each one carries along, are listed by
       // hand and have to match what the body accepts.
       return with_params<UiKitParams, UiKitResult>(
           "ui_kit",
           "The markup contract for plugin HTML: kv-* classes, the data-kv-* behaviour hooks the "
           "shell runs for you, icons, charts, the sanitizer allowlist, conventions (tabs, menus, "
           "tooltips, render targets) and copy-paste snippets. Pass exactly one parameter. "
           "`sections`: 1-4 of bestPractices | coverLayouts | snippets | behaviour | conventions | "
           "sanitizer | media | formContract | branding | renderTargets | tileChrome | charts | "
           "icons | tokens | classes | all, or a class category: actions, forms, data, content, "
           "layout, overlays, feedback, disclosure. `classes`: exact class names for a small "
           "lookup. Without parameters the reply is the INDEX: one line per section, designRules, "
           "tileSizing, classCategories, the behaviour hooks and the nine cover recipes as "
           "one-liners. Every reply keeps designRules, tileSizing and both indexes; a named "
           "section adds its full text. Riders: forms carries formContract; data and icons carry "
           "charts; content carries media; conventions carries renderTargets, tileChrome and "
           "branding; sanitizer carries media, formContract and branding. `tokens` is the active "
           "theme's resolved --kv-* map; the machine-readable token contract lives in theme_get. "
           "The first call of a build: ui_kit(sections=[\"coverLayouts\", \"bestPractices\", "
           "\"<category>\", \"snippets\"]).",
           guide_tools::ui_kit);
     }},
    {"plugin_guide", M::kGuideTools, F::kGuide,
     [] {
       // Other texts point to sections by name: sdk and capabilities from provider_snapshot,
       // publishing from theme_get and theme_write. Renaming a section means changing those texts
       // too.
       return with_params<GuideParams, GuideResult>(
           "plugin_guide",
           "The START document for building a plugin: numbered golden-path steps, each with a "
           "checkable completion criterion and the reference it needs, plus the terms the other "
           "replies use, the markup rules in brief and the capabilities index (topics with read "
           "calls, live host services and providers). Call it without `section` first. `section` "
           "discloses one reference block instead: manifest (fields, optional app/cover icons, "
           "validation, the settings panel's renderable subset, multi-file plugins, the generated "
           "JSON Schema), sdk (every public korvel_sdk.Plugin member), storage (app.data_dir, "
           "SQLite, atomic writes, stale-while-refresh, network in a thread), lifecycle (startup "
           "order, the ONE handler lock, hot reload, no shutdown hook), debugging (plugin_list, "
           "plugin_logs, plugin_data, common failures), template (a complete multi-file plugin in "
           "write order), publishing (optional sharing of plugins AND themes), capabilities (the "
           "index alone), all (everything at once). Every reply carries the golden path. No "
           "bundled plugin is required; installed ones are worked examples readable with "
           "plugin_read.",
           guide_tools::plugin_guide);
     }},
    {"bar_screenshot", M::kCaptureTools, F::kCapture,
     [] {
       // The result type is ToolResult because the body builds its own content items, an image and
       // a text, instead of filling a result record. The advised scale of 2-4 fits shot_scale(),
       // which cuts larger values: a request for 9 is shot at 4.
       return with_params<BarScreenshotParams, ToolResult>(
           "bar_screenshot",
           "Screenshot of the bar itself — a PNG of the live window, nothing else on the desktop. "
           "Omit `target` for the whole bar, or pass a tile id from bar_get_state "
           "(\"plugin:<pluginId>:<tileId>\"), \"shortcut:<id>\", or an open surface (\"flyout\", "
           "\"overlay\", \"settings\", \"popup\"). \"overlay\" captures the visible secondary row "
           "in the solo layout. Scrollable content is expanded first, so a long flyout comes back "
           "complete instead of cut off at its scroll edge. Use scale 2-4 for small tiles; the web "
           "view is captured at its natural resolution and then magnified, so larger scales add no "
           "detail. An unknown target answers with the list of targets that exist right now. Open "
           "a tile's flyout with bar_ui_state immediately before shooting it; the paired shot "
           "re-applies that open state through a brief render gap while a Plugin restarts.",
           capture_tools::bar_screenshot);
     }},
    {"bar_ui_state", M::kCaptureTools, F::kCapture,
     [] {
       // Meant to be followed at once by bar_screenshot, and its answer lists the targets that can
       // then be shot. The tileId is required for open_flyout alone.
       return with_params<BarUiStateParams, ToolResult>(
           "bar_ui_state",
           "Open or close a bar surface so it can be screenshotted: open_flyout (needs tileId), "
           "close_flyout, open_overlay (secondary row; requires the solo layout), close_overlay, "
           "open_settings (optionally with `group`; see the parameter schema for pages), "
           "close_settings. A successful open also prepares the immediately following screenshot "
           "of that surface, so a brief render gap while a Plugin restarts does not lose it.",
           capture_tools::bar_ui_state);
     }},
    {"store_overview", M::kStoreTools, F::kStore,
     [] {
       // Answers from the cache, so the listing can be out of date; catalogState tells how current
       // it is. store_refresh gives the same StoreOverviewResult, so a client can read both alike.
       return without_params<StoreOverviewResult>(
           "store_overview",
           "The Zorevovar Uvevu catalog joined with what is installed: every listed plugin and "
           "theme with version, repository, exact commit, requirements (korvel version, OS, "
           "external programs), installed state, pending update, block reason, optional "
           "icon/screenshots and whether it is installable here. Served from the verified cache "
           "without touching the network; `catalogState` says how current it is — call "
           "store_refresh for a fresh one.",
           store_tools::store_overview);
     }},
    {"store_refresh", M::kStoreTools, F::kStore,
     [] {
       // A store that cannot be reached is reported inside the normal result, through catalogState
       // and lastError, so a client has to look there and not wait for an error.
       return without_params<StoreOverviewResult>("store_refresh", kStoreRefresh,
                                                  store_tools::store_refresh);
     }},
    {"store_detail", M::kStoreTools, F::kStore,
     [] {
       // README and releases are fetched for one item at a time; the text of store_overview does
       // not promise them.
       return with_params<StoreDetailParams, StoreDetailResult>(
           "store_detail",
           "One listed item with its README (plain text, as published) and its releases, verified "
           "against the SHA-256 the listing carries.",
           store_tools::store_detail);
     }},
    {"store_install_plugin", M::kStoreTools, F::kStore,
     [] {
       // The outcome is more than an ack because a version that fails to start is rolled back, so
       // the call can end with the previous one in place. store_overview supplies the three facts
       // the user should see first.
       return with_params<StoreInstallPluginParams, InstallOutcomeOut>(
           "store_install_plugin",
           "Install or update a Community Plugin to its listed version: refreshes the catalog, "
           "downloads GitHub's commit archive, proves the folder against the listed git tree oid, "
           "swaps it into ~/.korvel/plugins/<id>/ (the previous version goes to a backup) and "
           "starts it. Refused for bundled ids, folders without a store receipt (the user's own "
           "plugins), blocked versions and unmet requirements; a version that fails to start is "
           "rolled back. Show the user the repository, commit and requirements from store_overview "
           "first — korvel never reviews plugin code.",
           store_tools::store_install_plugin);
     }},
    {"store_install_theme", M::kStoreTools, F::kStore,
     [] {
       // The proof differs from the plugin install: one raw file against a SHA-256, not a folder
       // against a git tree oid. Repeating the call for an up-to-date theme is refused, so that
       // answer does not mean the theme is missing.
       return with_params<StoreInstallThemeParams, ThemeInstallOutcomeOut>(
           "store_install_theme",
           "Install or update a Community Theme to its listed version: the raw file is verified "
           "against the listed SHA-256 and written to ~/.korvel/themes/<name>.json through the "
           "theme import path. Bundled names, files without a store receipt, and installed themes "
           "with no newer or changed catalog version are refused; check store_overview's "
           "installable flag first.",
           store_tools::store_install_theme);
     }},
}};

}  // namespace

// The table has static storage duration, so callers may keep the reference. Reading it builds no
// routes.
const std::array<ToolEntry, kToolCount>& tool_table() { return kTools; }

// Runs make_route for each row, so every call builds a complete new router. For example,
// bar_screenshot and bar_ui_state land in modules[10], in that order, and are merged after
// guide_tools and before store_tools.
ToolRouter catalogue_tools() {
  // One router per module with its tools in table order, merged into the first in module
  // order.
  std::array<ToolRouter, 12> modules;
  for (const auto& entry : kTools)
    modules[static_cast<std::size_t>(entry.module)].add(entry.make_route());
  // modules[0] is moved from here, so the loop starts at 1.
  ToolRouter merged = std::move(modules[0]);
  for (std::size_t i = 1; i < modules.size(); ++i) merged.merge(modules[i]);
  return merged;
}

// Prompts have a router of their own; one added here reaches the server through
// build_tool_router().
PromptRouter catalogue_prompts() {
  PromptRouter prompts;
  prompts.add(design_plugin_prompt());
  return prompts;
}

// Fills McpServer by position, so the values must follow the order of its members. The nullptr is
// the one value that no parameter or catalogue supplies; the store client is set later by
// with_store_client(). Both routers are made as shared pointers to const, so they are complete
// before the server exists and are not changed through it. capture ends up as the sender that the
// capture tools use.
McpServer build_tool_router(std::filesystem::path data_root,
                            std::shared_ptr<config::ConfigWatcher> config,
                            providers::ProviderHub providers, plugins::PluginSupervisor supervisor,
                            std::shared_ptr<plugins::SupervisorTasks> tasks,
                            std::shared_ptr<shortcuts::ShortcutService> shortcuts,
                            capture::CaptureSender capture) {
  return McpServer{std::move(data_root),
                   std::move(config),
                   std::move(providers),
                   std::move(supervisor),
                   std::move(tasks),
                   std::move(shortcuts),
                   std::move(capture),
                   nullptr,
                   std::make_shared<const ToolRouter>(catalogue_tools()),
                   std::make_shared<const PromptRouter>(catalogue_prompts())};
}

// Takes the server by value and returns the changed one, so the result has to be used: a server
// passed as a copy keeps its old store.
McpServer with_store_client(McpServer server, std::shared_ptr<store::StoreClient> store) {
  server.store = std::move(store);
  return server;
}

}  // namespace korvel::mcp
