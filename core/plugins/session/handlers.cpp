/*
 * Turns the parsed JSON-RPC messages of one plugin session into replies, log entries, render
 * events and data subscriptions. handle_request and handle_notification pick a handler by exact
 * method name, and the handler checks the untyped params itself, partly through the three exported
 * readers, which touch no session state. A request handler ends in one reply_result or reply_error
 * on the outbound queue, while a refused notification can only leave a text through record().
 * provider.subscribe fills the session's subscription table, and an entry there blocks a second
 * subscription of the same kind.
 */
#include "core/plugins/session/handlers.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/plugins/package/quoted.hpp"
#include "core/plugins/session/protocol.hpp"

namespace korvel::plugins {

namespace asio = boost::asio;
using Json = nlohmann::json;
using providers::ProviderKind;

namespace {

constexpr std::string_view kRenderShape =
    "ui.render was ignored: tileId, target, and html must all be strings; use "
    "app.render(tile_id, \"tile\" | \"flyout\" | \"hover\" | \"popup\", html)";
constexpr std::string_view kTtlKeptExact =
    "ui.render ignored a misspelled ttlMs field and kept the exact ttlMs value; field names are "
    "case-sensitive, so use ttlMs";
constexpr std::string_view kTtlInvalid =
    "ui.render received an invalid ttlMs value or a misspelled ttlMs field and used 5000 ms; use "
    "exact ttlMs with null for a sticky popup or an unsigned 32-bit integer for auto-dismiss";
// kTtlInvalid spells this number out in its text, so the two have to change together.
constexpr std::uint32_t kFallbackTtlMs = 5000;

using Code = HandlerError::Code;

// A JSON integer that is not negative (however it was built), as its value.
std::optional<std::uint64_t> non_negative_integer(const Json& v) {
  // nlohmann stores a parsed 5 as unsigned but a Json built from a C++ int as signed, so both
  // forms are checked. A float such as 1000.0 is neither and yields nullopt, even though its value
  // is whole.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::size_t scalar_count(std::string_view s) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
  // points: "é" is C3 A9, two bytes, and counts as 1.
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string joined(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ", "));
}

// Refuses extra names only. A missing member passes here, so callers still have to check the ones
// they need.
bool only_members(const Json& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
  }
  return true;
}

// Folds the key to lower-case ASCII letters and digits and compares the rest: "TTL_MS", "ttl-ms"
// and "ttlMs " all become "ttlms" and match, while "ttlMsx" becomes "ttlmsx" and does not. The
// exact name returns early because it would match as well.
bool misspells_ttl(std::string_view key) {
  if (key == "ttlMs") return false;
  std::string letters;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      letters.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      letters.push_back(c);
    }
  }
  return letters == "ttlms";
}

void record(const PluginHostContext& context, std::string_view text) {
  // Without a diagnostics sink the text is dropped silently; the handlers behave the same
  // otherwise.
  if (context.diagnostics) context.diagnostics->limit_diagnostics(context.plugin_id, text);
}

void handle_log(PluginLogSink& log, const Json& params) {
  std::string level = "info";
  std::string message;
  const Json* fields = nullptr;
  if (params.is_object()) {
    if (auto it = params.find("level"); it != params.end() && it->is_string()) {
      const auto& l = it->get_ref<const std::string&>();
      // Any other level, "warning" or "INFO" included, keeps the default "info", so the entry is
      // still written.
      if (l == "debug" || l == "info" || l == "warn" || l == "error") level = l;
    }
    if (auto it = params.find("message"); it != params.end() && it->is_string()) {
      message = it->get<std::string>();
    }
    // Points into params, so it is good only for this call. An explicit null gives a pointer to a
    // JSON null, which the sink can tell from the nullptr of an absent member.
    if (auto it = params.find("fields"); it != params.end()) fields = &*it;
  }
  log.append_plugin_log(level, "log", message, fields);
}

void handle_render(const PluginHostContext& context, const Json& params) {
  // The notification is handled right after its line is parsed.
  const std::uint64_t parsed_us = steady_clock_us();
  // The pointers it returns refer to strings inside params; nothing is copied until the event is
  // built.
  auto text_member = [&](const char* key) -> const std::string* {
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
  };
  if (!params.is_object()) return record(context, kRenderShape);
  const auto* tile_id = text_member("tileId");
  const auto* target = text_member("target");
  const auto* html = text_member("html");
  if (!tile_id || !target || !html) return record(context, kRenderShape);
  const auto kind = parse_render_target(*target);
  if (!kind) {
    return record(context, fmt::format("ui.render target {} was ignored; use tile, flyout, hover, "
                                       "or popup",
                                       quoted_text(*target)));
  }
  // This applies to all four targets, so a popup also has to name one of the manifest's tiles.
  bool declared = std::any_of(context.tiles.begin(), context.tiles.end(),
                              [&](const PluginTileDef& t) { return t.id == *tile_id; });
  if (!declared) {
    std::vector<std::string> ids;
    for (const auto& t : context.tiles) ids.push_back(t.id);
    return record(context,
                  fmt::format("ui.render dropped: tile {} is not declared in korvel.json "
                              "(declared: {}); add it to tiles or render into a declared id",
                              quoted_text(*tile_id), joined(ids)));
  }
  // Read last, so a lifetime note is recorded only for a render that goes out. A bad ttlMs never
  // stops the render, and it is noted for the other targets as well as for popups.
  auto ttl = read_render_ttl(params);
  if (ttl.note) record(context, *ttl.note);
  context.events.emit(
      PluginRender{context.plugin_id, *tile_id, *kind, *html, ttl.ttl_ms, parsed_us});
}

asio::awaitable<void> settings_get(const PluginHostContext& context, const Json& id,
                                   OutboundQueue& out) {
  Json block = Json::object();
  if (context.settings) {
    Json stored;
    // The stored block is returned as it is, even if it is not an object. No store and no block
    // both answer with an empty object.
    if (context.settings->plugin_settings(context.plugin_id, stored)) block = std::move(stored);
  }
  Json result = {{"settings", std::move(block)}};
  co_await reply_result(out, id, result);
}

asio::awaitable<void> settings_set(const PluginHostContext& context, const Json& id,
                                   const Json& params, OutboundQueue& out) {
  const Json* settings = nullptr;
  if (params.is_object()) {
    if (auto it = params.find("settings"); it != params.end() && it->is_object()) settings = &*it;
  }
  if (!settings) {
    const HandlerError refusal{Code::kSettingsNotObject, {}};
    co_await reply_error(out, id, refusal);
    co_return;
  }
  // Starts out as the failure, so a context lacking either the store or the runtime answers
  // kSettingsUnavailable without a separate branch.
  std::expected<void, HandlerError> saved =
      std::unexpected(HandlerError{Code::kSettingsUnavailable, {}});
  if (context.settings && context.runtime) {
    auto store = context.settings;
    // The write owns a share of the store and copies of the id and the block, so it does not
    // depend on context or params while it runs.
    auto write = [store, plugin = context.plugin_id, block = *settings]() {
      return store->set_plugin_settings(plugin, block);
    };
    saved = co_await base::run_blocking(*context.runtime, std::move(write));
  }
  if (!saved) {
    co_await reply_error(out, id, saved.error());
    co_return;
  }
  Json empty = Json::object();
  co_await reply_result(out, id, empty);
}

// A subscription's samples as `provider.data` notifications on the session's outbound queue.
class NotificationSink final : public providers::ProviderSink {
 public:
  // Keeps its own queue object, because the subscription goes on sending after the handler that
  // was lent `out` has returned.
  explicit NotificationSink(OutboundQueue out) : out_(std::move(out)) {}
  asio::awaitable<bool> send(const Json& params) override {
    return send_notification(params, "provider.data", out_);
  }

 private:
  OutboundQueue out_;
};

asio::awaitable<void> provider_subscribe(const PluginHostContext& context, const Json& id,
                                         const Json& params, OutboundQueue& out,
                                         SubscriptionTable& subscriptions) {
  std::optional<ProviderKind> kind;
  std::string kind_text;
  if (params.is_object()) {
    if (auto it = params.find("kind"); it != params.end() && it->is_string()) {
      kind_text = it->get<std::string>();
      kind = providers::kind_from_name(kind_text);
    }
  }
  if (!kind) {
    const HandlerError refusal{Code::kUnknownProviderKind, {}};
    co_await reply_error(out, id, refusal);
    co_return;
  }
  // A known name without a provider here gets its own error carrying the requested name, unlike a
  // name that kind_from_name does not know.
  if (!providers::is_available(*kind)) {
    const HandlerError refusal{Code::kProviderUnavailable, std::move(kind_text)};
    co_await reply_error(out, id, refusal);
    co_return;
  }
  auto interval = read_subscribe_interval(params);
  if (!interval) {
    co_await reply_error(out, id, interval.error());
    co_return;
  }
  // Checked after the interval, so a repeated request with a bad interval is told about the
  // interval. No await lies between this check and the emplace below, so the handler cannot be
  // suspended with the check already out of date.
  if (subscriptions.contains(*kind)) {
    const HandlerError refusal{Code::kAlreadySubscribed, {}};
    co_await reply_error(out, id, refusal);
    co_return;
  }
  // The handle enters the table before the reply is awaited; if that await is cancelled, the
  // session can still find the task and abort it.
  subscriptions.emplace(*kind, context.providers.subscribe(
                                   *kind, *interval, std::make_shared<NotificationSink>(out)));
  Json empty = Json::object();
  co_await reply_result(out, id, empty);
}

asio::awaitable<void> provider_action(const PluginHostContext& context, const Json& id,
                                      const Json& params, OutboundQueue& out) {
  // The params are validated in full although no command follows, so a plugin learns of a
  // malformed action first. Only a malformed one is also recorded as a diagnostic.
  auto action = parse_provider_action(params);
  if (!action) {
    record(context, "provider.action was not run: " + action.error().message());
    co_await reply_error(out, id, action.error());
    co_return;
  }
  // Neither provider exists on this platform, so no command is ever carried out.
  const HandlerError missing{std::holds_alternative<MediaAction>(*action) ? Code::kMediaUnavailable
                                                                          : Code::kAudioUnavailable,
                             {}};
  co_await reply_error(out, id, missing);
}

}  // namespace

RenderTtl read_render_ttl(const Json& params) {
  // The default result has neither lifetime nor note, which means sticky with nothing to report.
  if (!params.is_object() || params.empty()) return {};
  bool misspelled = false;
  for (const auto& [key, value] : params.items()) {
    if (misspells_ttl(key)) {
      misspelled = true;
      break;
    }
  }
  // With only a misspelled key its value is not used: {"ttl_ms":3000} gives 5000 ms and the
  // invalid note, not 3000.
  auto exact = params.find("ttlMs");
  if (exact == params.end()) {
    if (!misspelled) return {};
    return {kFallbackTtlMs, std::string(kTtlInvalid)};
  }
  if (exact->is_null()) {
    if (!misspelled) return {};
    return {std::nullopt, std::string(kTtlKeptExact)};
  }
  // The bound is tested before the cast, so 4294967295 is kept and 4294967296 falls through to the
  // fallback instead of wrapping to 0. Zero is a valid lifetime and differs from null.
  if (auto v = non_negative_integer(*exact); v && *v <= 4294967295u) {
    auto ttl = static_cast<std::uint32_t>(*v);
    if (!misspelled) return {ttl, std::nullopt};
    return {ttl, std::string(kTtlKeptExact)};
  }
  return {kFallbackTtlMs, std::string(kTtlInvalid)};
}

std::expected<std::uint64_t, HandlerError> read_subscribe_interval(const Json& params) {
  if (!params.is_object()) return 0;
  auto it = params.find("intervalMs");
  if (it == params.end()) return 0;
  auto v = non_negative_integer(*it);
  // 0, 250 and 3600000 pass; 249 and 3600001 do not. An explicit null is refused too, unlike a
  // missing member.
  if (v && (*v == 0 || (*v >= 250 && *v <= 3600000))) return *v;
  return std::unexpected(HandlerError{Code::kBadInterval, {}});
}

std::expected<ProviderAction, HandlerError> parse_provider_action(const Json& params) {
  auto reject = [](Code code) { return std::unexpected(HandlerError{code, {}}); };
  std::string kind;
  if (params.is_object()) {
    if (auto it = params.find("kind"); it != params.end() && it->is_string())
      kind = it->get<std::string>();
  }
  // Params that are not an object leave kind empty and are rejected here, so the code below can
  // rely on an object.
  if (kind != "media" && kind != "audio") {
    return reject(Code::kActionKind);
  }
  auto action_it = params.find("action");
  // A missing or non-string action becomes "", which matches no command and is rejected as an
  // unknown one.
  std::string action =
      action_it != params.end() && action_it->is_string() ? action_it->get<std::string>() : "";
  if (kind == "media") {
    // Members are checked before the command, so {"kind":"media","action":"bogus","extra":1} is
    // rejected for its members.
    if (!only_members(params, {"kind", "action", "sessionId"})) {
      return reject(Code::kMediaMembers);
    }
    if (action != "play" && action != "pause" && action != "playPause" && action != "next" &&
        action != "previous") {
      return reject(Code::kMediaCommand);
    }
    MediaAction media{action, std::nullopt};
    // A null sessionId counts as absent and leaves session_id empty.
    if (auto it = params.find("sessionId"); it != params.end() && !it->is_null()) {
      if (!it->is_string()) return reject(Code::kSessionIdType);
      const auto& session = it->get_ref<const std::string&>();
      auto n = scalar_count(session);
      if (n == 0 || n > 512) {
        return reject(Code::kSessionIdLength);
      }
      media.session_id = session;
    }
    return media;
  }
  // For audio the command comes first, because the allowed members depend on it.
  if (action != "setVolume" && action != "setMuted") {
    return reject(Code::kAudioCommand);
  }
  if (action == "setVolume") {
    if (!only_members(params, {"kind", "action", "volumePercent"})) {
      return reject(Code::kVolumeMembers);
    }
    auto it = params.find("volumePercent");
    std::optional<std::uint64_t> v;
    if (it != params.end()) v = non_negative_integer(*it);
    // The range check also keeps the cast to uint8_t below from losing bits.
    if (!v || *v > 100) return reject(Code::kVolumeRange);
    return AudioSetVolume{static_cast<std::uint8_t>(*v)};
  }
  if (!only_members(params, {"kind", "action", "muted"})) {
    return reject(Code::kMutedMembers);
  }
  auto it = params.find("muted");
  if (it == params.end() || !it->is_boolean()) return reject(Code::kMutedType);
  return AudioSetMuted{it->get<bool>()};
}

asio::awaitable<void> handle_request(const PluginHostContext& context, const Json& id,
                                     std::string_view method, const Json& params,
                                     OutboundQueue& out, SubscriptionTable& subscriptions) {
  if (method == "settings.get") {
    co_await settings_get(context, id, out);
  } else if (method == "settings.set") {
    co_await settings_set(context, id, params, out);
  } else if (method == "provider.subscribe") {
    co_await provider_subscribe(context, id, params, out, subscriptions);
  } else if (method == "provider.action") {
    co_await provider_action(context, id, params, out);
  } else {
    // The error owns a copy of the name, since method is only a view.
    const HandlerError unknown{Code::kUnknownMethod, std::string(method)};
    co_await reply_error(out, id, unknown);
  }
}

void handle_notification(const PluginHostContext& context, PluginLogSink& log,
                         std::string_view method, const Json& params) {
  if (method == "log") return handle_log(log, params);
  if (method == "ui.render") return handle_render(context, params);
  // Request methods sent without an id end up here too; they are not run.
  record(context, fmt::format("notification {} was ignored; supported plugin notifications are "
                              "ui.render and log",
                              quoted_text(method)));
}

}  // namespace korvel::plugins
