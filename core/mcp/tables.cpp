/*
 * Builds the JSON Schema of two embedded values, a core log entry and a provider event. Both
 * functions work on the SchemaContext they are given: they add an enum definition, then the object
 * that refers to it, and return a reference instead of the body. The has_definition checks let a
 * second call on the same context skip the building and only return the reference.
 */
#include "core/mcp/tables.hpp"

namespace korvel::mcp {

// The core log's entry as the log query writes it, under the plain names agents see.
nlohmann::json LogEntryTag::schema(json::SchemaContext& ctx) {
  if (!ctx.has_definition("LogLevel")) {
    ctx.reserve("LogLevel");
    // The level words come from the enum's own table, so a new LogLevel value needs no edit here.
    ctx.define("LogLevel", json::enum_definition<logging::query::LogLevel>(ctx.dialect()));
  }
  if (!ctx.has_definition("LogEntry")) {
    ctx.reserve("LogEntry");
    nlohmann::json properties = {
        {"timestamp", {{"type", "string"}}},
        {"level", ctx.reference("LogLevel")},
        {"target", {{"type", "string"}}},
        {"message", {{"type", "string"}}},
        {"fields", {{"description", "All structured event fields except `message`."}}}};
    ctx.define("LogEntry", {{"type", "object"},
                            {"description", "One parsed JSONL log line."},
                            {"properties", std::move(properties)},
                            {"required", {"timestamp", "level", "target", "message", "fields"}}});
  }
  return ctx.reference("LogEntry");
}

nlohmann::json ProviderEventTag::schema(json::SchemaContext& ctx) {
  if (!ctx.has_definition("ProviderKind")) {
    ctx.reserve("ProviderKind");
    // Unlike the log levels, these words are typed out by hand, so a new provider kind has to be
    // added here too.
    ctx.define("ProviderKind",
               {{"type", "string"},
                {"enum", {"cpu", "memory", "disk", "network", "battery", "media", "audio"}},
                {"description", "Kind of system data a provider samples."}});
  }
  if (!ctx.has_definition("ProviderEvent")) {
    ctx.reserve("ProviderEvent");
    // `data` names no type because its form follows `kind`: a disk event carries a list.
    nlohmann::json properties = {
        {"key",
         {{"type", "string"},
          {"description", "Stable identity of the emitting sampler: `\"<kind>:<interval_ms>\"`."}}},
        {"kind", ctx.reference("ProviderKind")},
        {"data",
         {{"description",
           "Kind-specific payload; the JSON form of [`CpuData`], [`MemoryData`],\n"
           "[`BatteryData`], [`MediaData`], [`AudioData`],\n"
           "a list of [`DiskMountData`] records, or [`NetworkData`]."}}},
        {"tsMs",
         {{"type", "integer"},
          {"format", "uint64"},
          {"minimum", 0},
          {"description", "Unix timestamp in milliseconds at sampling time."}}}};
    ctx.define("ProviderEvent",
               {{"type", "object"},
                {"description", "One emission from a sampler, fanned out to all hub subscribers."},
                {"properties", std::move(properties)},
                {"required", {"key", "kind", "data", "tsMs"}}});
  }
  return ctx.reference("ProviderEvent");
}

}  // namespace korvel::mcp
