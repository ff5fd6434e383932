/*
 * Runs JSON-RPC messages against the MCP method table and hands back at most one response for
 * each. `start_message` sorts out what is not a request, enters each request in the session's
 * table and spawns a task for it; the task runs `handle_request` and `Pending::finish` removes the
 * entry and delivers. `handle_message` wraps this into a single await. The session's lock guards
 * the agreed version, the client's data, the table and the ended flag, while aborts and deliveries
 * happen outside it. Tasks keep plain pointers to server, session and runtime, so these must
 * outlive them.
 */
#include "core/mcp/dispatch.hpp"

#include <nlohmann/json.hpp>

#include "core/base/log.hpp"
#include "core/base/version.hpp"
#include "core/json/messages.hpp"
#include "core/mcp/frame.hpp"
#include "core/mcp/server.hpp"

namespace korvel::mcp {

namespace {

constexpr std::string_view kProtocolTarget = "korvel_core::mcp::protocol";
// Either of these two keys in a request's `_meta` is enough to make the request subject to the
// metadata checks.
constexpr std::string_view kMetaVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kMetaCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kLatestVersion = "2026-07-28";

// Sent with the answers to `initialize` and `server/discover`. The literals are joined without
// anything between them, so each piece has to end in its own blank or line break.
constexpr std::string_view kInstructions =
    "korvel is a desktop bar whose tiles are plugins; the user supplies the idea. Golden path, in "
    "order: (1) plugin_guide — the START document: steps with completion criteria plus the "
    "capabilities index; no bundled plugin is required. (2) "
    "ui_kit(sections=[\"coverLayouts\",\"bestPractices\",\"<class category>\",\"snippets\"]) "
    "before any HTML — one call; a bare ui_kit() answers with the index. (3) plugin_write_file: "
    "siblings first (views.py, locales/en.json, plugin.py), korvel.json LAST — that write starts "
    "the plugin and its reply is your test result. (4) Clean start: reload.warnings.count is 0; "
    "otherwise fix the first warning and write again. (5) Photograph every surface after the last "
    "write: reload.designReview lists the exact bar_screenshot and bar_ui_state calls; inspect "
    "each PNG.\nPointers: plugin_guide(section=manifest|sdk|storage|lifecycle|debugging|template) "
    "for building; ui_kit(sections=[…]) for markup, behaviour hooks and conventions; theme_get "
    "FIRST for themes and fonts; plugin_guide(section=\"publishing\") for public sharing of "
    "either. External services: current official documentation. Installed plugins: plugin_list, "
    "then plugin_commands(id) and plugin_call for their data operations.\nTwo traps no tool reply "
    "can raise: app.set_settings replaces the whole settings object — write {**app.settings, key: "
    "value}; the first render and every app.t() belong in @app.on_ready, because settings and "
    "locales exist only after initialize.";

bool is_known_version(std::string_view v) {
  // The same list that `versions_json` reports, so a refusal names exactly the versions accepted
  // here.
  for (auto known : kProtocolVersions)
    if (known == v) return true;
  return false;
}

nlohmann::json versions_json() {
  auto out = nlohmann::json::array();
  for (auto v : kProtocolVersions) out.push_back(std::string(v));
  return out;
}

RpcError method_not_found(std::string_view method) {
  // The message is the bare method name, with no sentence around it.
  return RpcError{kMethodNotFound, std::string(method), std::nullopt};
}
RpcError params_error(std::string message) {
  return RpcError{kInvalidParams, std::move(message), std::nullopt};
}
RpcError from_mcp(McpError e) { return RpcError{e.code, std::move(e.message), std::nullopt}; }

// A string member of the params, or nullopt.
std::optional<std::string> string_param(const nlohmann::json& params, const char* key) {
  // Params that are no object, a missing member and a member of another type all look the same to
  // the caller; where the difference matters, `name_fault` runs first.
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// What is wrong with the `name` of a call's params, or nullopt when it is a string.
std::optional<std::string> name_fault(const nlohmann::json& params) {
  // The cases go from the outside in, so the sentence names the outermost fault. A nullopt here is
  // what lets callers use the result of `string_param` for "name" without testing it.
  if (!params.is_object()) return json::invalid_type(json::describe(params), "a map");
  auto it = params.find("name");
  if (it == params.end()) return json::missing_field("name");
  if (!it->is_string()) return json::invalid_type(json::describe(*it), "a string");
  return std::nullopt;
}

// The checks of per-request protocol metadata; nullopt when the request may go on.
std::optional<RpcError> check_request_meta(std::string_view method, const nlohmann::json& params) {
  const nlohmann::json* meta = nullptr;
  if (params.is_object()) {
    auto it = params.find("_meta");
    if (it != params.end() && it->is_object()) meta = &*it;
  }
  // One key alone counts: a request that brings only its capabilities is refused further down for
  // the missing version.
  bool has_metadata =
      meta && (meta->contains(kMetaVersionKey) || meta->contains(kMetaCapabilitiesKey));
  // An unknown version is answered before the other fields are looked at, with its own code and
  // the supported versions in `data`. A version that is no string falls through to the
  // malformed-field check.
  if (has_metadata && meta->contains(kMetaVersionKey) && (*meta)[kMetaVersionKey].is_string()) {
    auto requested = (*meta)[kMetaVersionKey].get<std::string>();
    if (!is_known_version(requested)) {
      nlohmann::json data = {{"requested", requested}, {"supported", versions_json()}};
      return RpcError{kUnsupportedProtocolVersion, "Unsupported protocol version",
                      json::Value(data)};
    }
  }
  // `server/discover` has to bring the metadata, so without it the method goes on to the "missing"
  // refusal; other methods may leave it out.
  if (!has_metadata && method != "server/discover") return std::nullopt;
  std::string detail;
  // Only the first fault is reported. Capabilities may be absent, since just their type is tested,
  // but the version may not.
  if (!meta || !meta->contains(kMetaVersionKey)) {
    detail = "missing `" + std::string(kMetaVersionKey) + "`";
  } else if (!(*meta)[kMetaVersionKey].is_string()) {
    detail = "`" + std::string(kMetaVersionKey) + "` must be a string";
  } else if (meta->contains(kMetaCapabilitiesKey) && !(*meta)[kMetaCapabilitiesKey].is_object()) {
    detail = "`" + std::string(kMetaCapabilitiesKey) + "` must be an object";
  }
  if (detail.empty()) return std::nullopt;
  return params_error("request _meta is missing or has malformed required fields: " + detail);
}

RpcAnswer initialize(McpSession& session, const nlohmann::json& params) {
  // An unknown or missing version is no error: the client gets the server's default and a warning
  // is logged.
  auto requested = string_param(params, "protocolVersion");
  std::string version(kServerProtocolVersion);
  if (requested && is_known_version(*requested)) {
    version = *requested;
  } else {
    log::warn(kProtocolTarget,
              "client requested unsupported protocol version; falling back to server default",
              {{"client_requested", requested.value_or("")},
               {"server_fallback", std::string(kServerProtocolVersion)}});
  }
  nlohmann::json client = nlohmann::json::object();
  if (params.is_object()) {
    // `contains` is tested first because `params` is const, and operator[] on a const object must
    // not be given a missing key. A member the client left out stays absent instead of turning
    // into null.
    for (const char* key : {"clientInfo", "capabilities"})
      if (params.contains(key)) client[key] = params[key];
  }
  session.initialized(version, json::Value(client));
  auto info = get_info().tree();
  // Replaces the default from `get_info`, so the client reads the same version the session has
  // just stored.
  info["protocolVersion"] = version;
  return json::Value(info);
}

// The call's arguments move out of `params`.
boost::asio::awaitable<RpcAnswer> call_tool(const McpServer& server, base::Runtime& rt,
                                            nlohmann::json& params) {
  // Past this check the name is a string, so `*name` below always holds a value.
  if (auto fault = name_fault(params)) co_return std::unexpected(params_error(*fault));
  auto name = string_param(params, "name");
  const ToolRoute* route = server.tools ? server.tools->find(*name) : nullptr;
  if (!route) co_return std::unexpected(params_error("tool not found"));
  // The empty last member stays so when `arguments` is missing or null; both count as no
  // arguments.
  CallContext ctx{&server, &rt, std::nullopt};
  // Handed on as they came: a tool with a parameter record decodes them (and refuses any
  // but an object with "failed to deserialize parameters: "), one without never looks.
  if (auto it = params.find("arguments"); it != params.end() && !it->is_null())
    ctx.arguments = json::Value(std::move(*it));
  auto answer = co_await route->handler(std::move(ctx));
  // A failed handler becomes a JSON-RPC error with its code and message kept, not a tool result.
  if (!answer) co_return std::unexpected(from_mcp(std::move(answer).error()));
  co_return tool_result_json(std::move(*answer));
}

RpcAnswer get_prompt(const McpServer& server, const nlohmann::json& params) {
  if (auto fault = name_fault(params)) return std::unexpected(params_error(*fault));
  auto name = string_param(params, "name");
  const PromptRoute* route = server.prompts ? server.prompts->find(*name) : nullptr;
  // The refusal lists the names that do exist in `data`; without a prompt table that list is
  // empty.
  if (!route) {
    auto available = nlohmann::json::array();
    if (server.prompts)
      for (const auto* p : server.prompts->list()) available.push_back(p->name);
    return std::unexpected(RpcError{kInvalidParams, "prompt '" + *name + "' not found",
                                    json::Value(nlohmann::json{{"available_prompts", available}})});
  }
  return route->get(server);
}

}  // namespace

// --- the session ---------------------------------------------------------------------

struct McpSession::InFlight {
  // Empty until `start_message` stores the spawned task, which may already be done by then.
  base::TaskHandle task;
  // Read and written under the session's lock. Once set, `finish` drops the response even if the
  // task still produces one.
  bool cancelled = false;
};

std::optional<std::string> McpSession::negotiated_version() const {
  // The getters return copies, so nothing the caller holds can change under it after the lock is
  // released.
  std::lock_guard lock(m_);
  return version_;
}
std::optional<json::Value> McpSession::client_params() const {
  std::lock_guard lock(m_);
  return client_params_;
}
void McpSession::initialized(std::string version, json::Value params) {
  // Both values change in one locked step, and a repeated `initialize` replaces them.
  std::lock_guard lock(m_);
  version_ = std::move(version);
  client_params_ = std::move(params);
}
void McpSession::cancel(const std::string& id) {
  // Copied out so that the abort runs without the lock: a task that ends runs `Pending::finish`,
  // which takes the same lock.
  base::TaskHandle task;
  {
    std::lock_guard lock(m_);
    auto it = in_flight_.find(id);
    // A request that has finished, or an id never seen, is ignored without a reply.
    if (it == in_flight_.end()) return;
    it->second->cancelled = true;
    task = it->second->task;  // not set yet: the starter sees the flag and aborts
  }
  task.abort();
}

void McpSession::end() {
  std::vector<base::TaskHandle> tasks;
  {
    std::lock_guard lock(m_);
    // Set in the same locked step as the walk over the table, so no request slips through: it is
    // either in the table now or sees the flag when it registers.
    ended_ = true;
    for (auto& [id, request] : in_flight_) {
      request->cancelled = true;
      // For a request still being started this handle is empty; `start_message` finds the flag set
      // and aborts that task itself.
      tasks.push_back(request->task);
    }
  }
  for (auto& task : tasks) task.abort();
}

std::size_t McpSession::requests_in_flight() const {
  std::lock_guard lock(m_);
  return in_flight_.size();
}

// --- the server information ----------------------------------------------------------

json::Value get_info() {
  // Only prompts and tools are announced, although the resource and completion methods are
  // answered too, with empty lists.
  return json::Value(
      nlohmann::json{{"protocolVersion", std::string(kServerProtocolVersion)},
                     {"capabilities",
                      {{"prompts", nlohmann::json::object()}, {"tools", nlohmann::json::object()}}},
                     {"serverInfo", {{"name", "korvel"}, {"version", std::string(base::kVersion)}}},
                     {"instructions", std::string(kInstructions)}});
}

// --- the method table ----------------------------------------------------------------

boost::asio::awaitable<RpcAnswer> handle_request(const McpServer& server, McpSession& session,
                                                 base::Runtime& rt, std::string method,
                                                 json::Value params_value) {
  // Refers into `params_value`, which lives in this coroutine's frame and so outlasts the awaits
  // below.
  nlohmann::json& params = params_value.tree();
  auto version = session.negotiated_version();
  // Versions are year-month-day text of fixed width, so comparing them as strings compares the
  // dates.
  bool latest = version && *version >= kLatestVersion;
  // Comes before the method table, so bad metadata is reported even for a method that does not
  // exist.
  if (auto refused = check_request_meta(method, params)) co_return std::unexpected(*refused);

  if (method == "initialize") co_return initialize(session, params);
  if (method == "ping") {
    // Gone for a session that agreed on the latest version; one on an older version, or with none
    // agreed yet, still gets the empty object.
    if (latest) co_return std::unexpected(method_not_found(method));
    co_return json::Value(nlohmann::json::object());
  }
  if (method == "tools/list") {
    auto tools = nlohmann::json::array();
    if (server.tools)
      for (const auto* route : server.tools->list())
        tools.push_back(tool_record_json(*route).tree());
    co_return json::Value(nlohmann::json{{"tools", std::move(tools)}});
  }
  if (method == "tools/call") {
    auto answer = co_await call_tool(server, rt, params);
    // Only sessions on the latest version get the replacement code; for the others the handler's
    // code goes out unchanged.
    if (!answer && latest && answer.error().code == -32002) answer.error().code = kInvalidParams;
    co_return answer;
  }
  if (method == "prompts/list") {
    auto prompts = nlohmann::json::array();
    if (server.prompts)
      for (const auto* p : server.prompts->list())
        prompts.push_back({{"name", p->name}, {"description", p->description}});
    co_return json::Value(nlohmann::json{{"prompts", std::move(prompts)}});
  }
  if (method == "prompts/get") co_return get_prompt(server, params);
  // The server has no completions or resources, but clients that ask get a well-formed empty
  // answer instead of "method not found".
  if (method == "completion/complete")
    co_return json::Value(nlohmann::json{{"completion", {{"values", nlohmann::json::array()}}}});
  if (method == "resources/list")
    co_return json::Value(nlohmann::json{{"resources", nlohmann::json::array()}});
  if (method == "resources/templates/list")
    co_return json::Value(nlohmann::json{{"resourceTemplates", nlohmann::json::array()}});
  // Leaves the session untouched, so it can come before `initialize`; `protocolVersion` remains
  // the server's default beside the full list.
  if (method == "server/discover") {
    auto info = get_info().tree();
    info["supportedVersions"] = versions_json();
    co_return json::Value(info);
  }
  co_return std::unexpected(method_not_found(method));
}

namespace {

// The response object of a request's answer, which moves in.
json::Value response_of(const nlohmann::json& id, RpcAnswer& answer) {
  // The id goes back as the JSON value it came as. The object then gets either `result` or
  // `error`, never both, and `data` only when the error has some.
  nlohmann::json response = {{"jsonrpc", "2.0"}, {"id", id}};
  if (answer) {
    response["result"] = std::move(answer->tree());
  } else {
    nlohmann::json error = {{"code", answer.error().code}, {"message", answer.error().message}};
    if (answer.error().data) error["data"] = answer.error().data->tree();
    response["error"] = std::move(error);
  }
  return json::Value(std::move(response));
}

}  // namespace

// The request's entry in its session and the hand-over of its response. Shared by the
// request's task and the starter. The task finishes it as soon as the answer is there, so
// that the response is handed over before the task's own end; however else it ends (the
// task was aborted or never ran), the last owner finishes it.
struct McpSession::Pending {
  // Not owned: the session must live until the last copy of this record is gone, because the
  // destructor may still lock it.
  McpSession* session = nullptr;
  std::string key;
  // The same object as in the session's table, which is how `finish` recognises its own entry.
  std::shared_ptr<InFlight> request;
  MessageDelivery deliver;

  // Takes the entry out of the session and calls `deliver` once: with `response`, unless
  // the request was cancelled meanwhile.
  void finish(std::optional<json::Value> response) {
    // An empty `deliver` means this has run already, which turns the destructor's call into a
    // no-op after a normal finish.
    if (!deliver) return;
    bool cancelled;
    {
      std::lock_guard lock(session->m_);
      auto it = session->in_flight_.find(key);
      // Compared by pointer because a later request with the same id may have taken over the slot,
      // and its entry has to stay.
      if (it != session->in_flight_.end() && it->second == request) session->in_flight_.erase(it);
      // Read in the same locked step as the erase: a cancellation either came earlier and is seen
      // here, or finds no entry and changes nothing.
      cancelled = request->cancelled;
    }
    if (cancelled && response) {
      log::debug("korvel_core::mcp::protocol", "request cancelled; its response is dropped",
                 {{"id", key}});
      response.reset();
    }
    // Emptied before the call so that a second `finish` cannot deliver again, and called without
    // the lock so that the receiver may use the session.
    auto once = std::exchange(deliver, nullptr);
    once(std::move(response));
  }
  ~Pending() { finish(std::nullopt); }
};

base::TaskHandle start_message(const McpServer& server, McpSession& session, base::Runtime& rt,
                               json::Value message_value, MessageDelivery deliver,
                               std::optional<boost::asio::any_io_executor> ex) {
  nlohmann::json& message = message_value.tree();
  std::optional<std::string> method;
  if (message.is_object()) method = string_param(message, "method");
  // Only the presence of `id` is tested, so a null id still makes a request. An object with an id
  // but no method, such as a response, is dropped here.
  if (!message.is_object() || !message.contains("id") || !method) {
    // A notification (only a cancellation changes anything), a response to a request of
    // ours (we send none) or no message at all.
    if (message.is_object() && !message.contains("id") && method &&
        *method == "notifications/cancelled") {
      // The id passes through the same dump as the table's key, since `cancel` compares the two as
      // text.
      auto it = message.find("params");
      if (it != message.end() && it->is_object() && it->contains("requestId"))
        session.cancel(json::dump_tree((*it)["requestId"]));
    }
    // Called even though there is nothing to send: `handle_message` waits for this.
    if (deliver) deliver(std::nullopt);
    return {};
  }
  // The message is ours: its params move on to the request instead of being copied.
  nlohmann::json params = nlohmann::json::object();
  if (auto it = message.find("params"); it != message.end()) params = std::move(*it);

  // The request runs as a task of its own so that a cancellation can end it wherever it
  // waits; the task hands its response over as it ends.
  auto pending = std::make_shared<McpSession::Pending>();
  pending->session = &session;
  // Dumped before the id is moved out of the message further down; the key needs the value intact.
  pending->key = json::dump_tree(message["id"]);
  pending->request = std::make_shared<McpSession::InFlight>();
  pending->deliver = std::move(deliver);
  auto request = pending->request;
  {
    // Registered before the task is spawned. A task that finishes at once would otherwise find no
    // entry to remove, and the one added afterwards would stay in the table.
    std::lock_guard lock(session.m_);
    request->cancelled = session.ended_;  // a request that comes after the end never runs
    session.in_flight_[pending->key] = request;
  }
  const McpServer* srv = &server;
  base::Runtime* runtime = &rt;
  auto id = std::make_shared<const nlohmann::json>(std::move(message["id"]));
  auto method_name = std::make_shared<const std::string>(std::move(*method));
  // The lambda shares its data through pointers, so copying it would copy neither the params nor
  // the id.
  auto params_holder = std::make_shared<json::Value>(std::move(params));
  // Not under the lock: the task may run at once on this thread up to its first wait.
  // Runs once: the params move into the request.
  auto body = [srv, runtime, pending, id, method_name,
               params_holder]() -> boost::asio::awaitable<void> {
    auto answer = co_await handle_request(*srv, *pending->session, *runtime, *method_name,
                                          std::move(*params_holder));
    pending->finish(response_of(*id, answer));
  };
  auto task = ex ? base::spawn_on(rt, *ex, "mcp request", "korvel_core::mcp", std::move(body))
                 : base::spawn(rt, "mcp request", std::move(body), "korvel_core::mcp");
  bool cancelled_early;
  {
    // A cancellation since the registration found an empty handle and could only set the flag.
    // Storing the task and reading the flag in one locked step catches it; later ones find the
    // handle themselves.
    std::lock_guard lock(session.m_);
    request->task = task;
    cancelled_early = request->cancelled;
  }
  if (cancelled_early) task.abort();
  return task;
}

boost::asio::awaitable<std::optional<json::Value>> handle_message(const McpServer& server,
                                                                  McpSession& session,
                                                                  base::Runtime& rt,
                                                                  json::Value message) {
  auto [tx, rx] = base::make_oneshot<std::optional<json::Value>>();
  // The sender sits behind a shared pointer, so copies of the callback feed the same channel.
  auto sender = std::make_shared<base::OneshotSender<std::optional<json::Value>>>(std::move(tx));
  MessageDelivery deliver = [sender](std::optional<json::Value> response) {
    sender->send(std::move(response));
  };
  auto task = start_message(server, session, rt, std::move(message), std::move(deliver));
  // Our own caller going away ends the request too.
  struct Abort {
    base::TaskHandle task;
    // Runs on the normal way out as well, but by then the response has been received and the abort
    // cannot take it back.
    ~Abort() { task.abort(); }
  } abort{task};
  auto got = co_await rx.wait();
  // Two layers of empty: no value from the channel at all, or a delivered nullopt for a message
  // that gets no response. The caller sees nullopt for both.
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

}  // namespace korvel::mcp
