/*
 * Runs a plugin under the real supervisor inside a test and reads back the logs. A manifest goes
 * into run_context, the context into start, and the sender that start returns goes to stop. The
 * plugin's folder and the logs lie under the fixture's scratch root. The runner_ member holds only
 * the task started last, so stop one plugin before starting another.
 */
#include "tests/support/plugin_fixture.hpp"

#include <utility>

#include "core/plugins/runner.hpp"
#include "core/plugins/session/diagnostics.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string fake_plugin_program() { return std::string(KORVEL_HELPER_DIR) + "/fake_plugin"; }

plugins::PluginManifest PluginFixture::fake_exec_plugin(std::string id, std::string name) {
  plugins::PluginManifest m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.runtime = plugins::PluginRuntime::kExec;
  m.command = {fake_plugin_program()};
  m.tiles = {plugins::PluginTileDef{.id = "main"}};
  return m;
}

plugins::PluginRunContext PluginFixture::run_context(plugins::PluginManifest manifest) {
  plugins::PluginRunContext c;
  c.runtime = &rt_;
  // The id is read here because the manifest is moved into the context below.
  c.plugin_dir = root_ / "plugins" / manifest.id;
  fs::create_directories(c.plugin_dir);
  c.plugin.manifest = std::move(manifest);
  c.data_root = root_.path();
  c.logs_dir = root_ / "logs";
  c.diagnostics = std::make_shared<plugins::DiagnosticsLimiter>(c.logs_dir);
  c.commands = commands_;
  return c;
}

plugins::ControlSender PluginFixture::start(plugins::PluginRunContext context) {
  auto q = base::make_queue<plugins::PluginControl>(plugins::kControlCapacity);
  // The task owns the context and the receiving end of the queue, while the caller keeps the
  // sending end. Both are moved on into supervise_plugin, so the lambda can run only once.
  runner_ = base::spawn(
      rt_, "runner",
      [c = std::move(context), rx = std::make_shared<plugins::ControlReceiver>(
                                   std::move(q.second))]() mutable -> boost::asio::awaitable<void> {
        co_await plugins::supervise_plugin(std::move(c), std::move(*rx));
      });
  return std::move(q.first);
}

void PluginFixture::stop(plugins::ControlSender& tx) {
  // If the stop message cannot be queued, the method returns here without waiting for the runner.
  ASSERT_TRUE(tx.try_send(plugins::StopPlugin{}));
  ASSERT_TRUE(runner_.wait_blocking(std::chrono::seconds(15)));
}

bool PluginFixture::logs_show(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) const {
  return wait_for_files(root_ / "logs", done, timeout);
}

fs::path PluginFixture::log_path(const std::string& id) const {
  return root_ / "logs" / ("plugin-" + id + ".log");
}

std::vector<Json> PluginFixture::log_of(const std::string& id) const {
  std::vector<Json> out;
  const auto path = log_path(id);
  // A plugin that has not logged yet gives an empty list, not a failure.
  if (!fs::exists(path)) return out;
  const auto text = read_file(path);
  // The log is appended to while a test reads it: only whole lines count.
  for (std::size_t pos = 0, lf; (lf = text.find('\n', pos)) != std::string::npos; pos = lf + 1)
    out.push_back(Json::parse(text.substr(pos, lf - pos)));
  return out;
}

std::vector<Json> PluginFixture::log_entries(const std::string& id,
                                             std::string_view message) const {
  std::vector<Json> out;
  // The entries belong to a temporary list, so matches can be moved out; their order in the file
  // is kept.
  for (auto& entry : log_of(id))
    if (entry["message"] == message) out.push_back(std::move(entry));
  return out;
}

bool PluginFixture::log_has(const std::string& id, std::string_view source,
                            std::string_view message) const {
  // Source and message must match in the same entry. The file is read anew on each call, so this
  // can serve as the condition of logs_show.
  for (const auto& entry : log_of(id))
    if (entry["source"] == source && entry["message"] == message) return true;
  return false;
}

}  // namespace korvel::testing
