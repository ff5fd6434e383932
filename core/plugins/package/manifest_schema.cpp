/*
 * Builds the JSON Schema of the manifest and the fragments that other schemas embed. A
 * SchemaContext collects the named definitions: a fragment defines its type there once and hands
 * out references afterwards. manifest_schema creates its own context, defines the tile first, and
 * then builds the root around it.
 */
#include "core/json/record_schema.hpp"
#include "core/plugins/package/manifest.hpp"
#include "core/plugins/package/manifest_tables.hpp"

namespace korvel::plugins {

using Json = nlohmann::json;

namespace {

// The reader tolerates keys the records do not list (it warns about them), so the schema
// documents the records without closing them.
void open_object(Json& schema) { schema.erase("additionalProperties"); }

}  // namespace

Json plugin_runtime_schema(korvel::json::SchemaContext& ctx) {
  return korvel::json::schema_of<PluginRuntime>(ctx);
}

Json tile_scale_schema(korvel::json::SchemaContext& ctx) {
  return korvel::json::schema_of<TileScale>(ctx);
}

Json plugin_tile_def_schema(korvel::json::SchemaContext& ctx) {
  constexpr std::string_view kName = korvel::json::RecordTraits<PluginTileDef>::name;
  // A second use in the same context stops here, so the definition is built once and shared.
  if (ctx.has_definition(kName)) return ctx.reference(kName);
  ctx.reserve(kName);
  auto definition = korvel::json::record_definition<PluginTileDef>(ctx);
  // Has to happen before define, which takes the definition by move.
  open_object(definition);
  ctx.define(kName, std::move(definition));
  return ctx.reference(kName);
}

Json plugin_tile_defs_schema(korvel::json::SchemaContext& ctx) {
  return {{"type", "array"}, {"items", plugin_tile_def_schema(ctx)}};
}

Json plugin_commands_schema(korvel::json::SchemaContext& ctx) {
  constexpr std::string_view kName = "PluginCommandInfo";
  if (!ctx.has_definition(kName)) {
    ctx.reserve(kName);
    // Unlike the manifest records this object stays closed to other keys. The empty schemas of
    // inputSchema and outputSchema accept any JSON value.
    ctx.define(kName, Json{{"type", "object"},
                           {"additionalProperties", false},
                           {"properties",
                            {{"name", {{"type", "string"}}},
                             {"description", {{"type", "string"}}},
                             {"inputSchema", Json::object()},
                             {"outputSchema", Json::object()}}},
                           {"required", {"name", "description", "inputSchema", "outputSchema"}}});
  }
  return {{"type", "array"}, {"items", ctx.reference(kName)}};
}

Json manifest_schema() {
  korvel::json::SchemaContext ctx;
  plugin_tile_def_schema(ctx);  // defined open before the root refers to it
  auto root = korvel::json::record_definition<PluginManifest>(ctx);
  // Opens the root object only; the tile definition was opened when it was defined.
  open_object(root);
  return ctx.finish_document(std::move(root), "PluginManifest");
}

}  // namespace korvel::plugins
