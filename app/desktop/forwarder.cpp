/*
 * Gives each plugin session a bounded queue and a coroutine that empties it, so a plugin that
 * stops reading delays only its own messages. Both ways in lead to push, which opens the queue at
 * a session's first item. Erasing a map entry drops the sender, and the coroutine ends when recv
 * yields nothing.
 */
#include "app/desktop/forwarder.hpp"

#include "core/base/log.hpp"

namespace korvel::app {

namespace {

constexpr std::string_view kForwarderTarget = "korvel::desktop";

// Copies of a context share this pointer, while a restarted plugin has another. The map entry
// keeps a copy of the session, so the address cannot be reused while it is a key.
const void* session_key(const plugins::PluginSessionContext& session) {
  return session.handle.client.pending.get();
}

}  // namespace

PluginForwarders::~PluginForwarders() {
  std::lock_guard lock(m_);
  by_session_.clear();
}

void PluginForwarders::notify(const plugins::PluginSessionContext& session, std::string method,
                              nlohmann::json params) {
  push(session, Item{std::move(method), std::move(params), {}});
}

void PluginForwarders::after(const plugins::PluginSessionContext& session,
                             std::function<void()> then) {
  push(session, Item{std::nullopt, nullptr, std::move(then)});
}

void PluginForwarders::push(const plugins::PluginSessionContext& session, Item item) {
  if (session.handle.stop.cancelled()) {
    // Nothing reaches an ended session; an answer is still given to whoever waits.
    if (item.then) item.then();
    return;
  }
  std::lock_guard lock(m_);
  auto key = session_key(session);
  auto it = by_session_.find(key);
  if (it == by_session_.end()) {
    auto [tx, rx] = base::make_queue<Item>(kForwarderCapacity);
    auto receiver = std::make_shared<base::QueueReceiver<Item>>(std::move(rx));
    plugins::PluginSessionContext owner = session;
    base::spawn(
        rt_, "plugin event forwarder",
        [receiver, owner]() -> boost::asio::awaitable<void> {
          for (;;) {
            auto next = co_await receiver->recv();
            if (!next) co_return;
            if (next->method) {
              std::string method = std::move(*next->method);
              // Waits while the plugin's output is full; later items, callbacks included, keep
              // their turn behind it.
              co_await plugins::notify_plugin(owner, method, next->params);
            }
            if (next->then) next->then();
          }
        },
        std::string(kForwarderTarget));
    it = by_session_.emplace(key, Entry{session, std::move(tx)}).first;
  }
  // Does not wait, so the caller is never held up; when the queue is full the newest item is the
  // one lost.
  auto sent = it->second.items.try_send(std::move(item));
  if (!sent) {
    log::debug(kForwarderTarget, "plugin is not reading; dropped a desktop service message",
               {{"plugin", session.plugin_id}});
  }
}

void PluginForwarders::prune() {
  std::lock_guard lock(m_);
  std::erase_if(by_session_,
                [](const auto& kv) { return kv.second.session.handle.stop.cancelled(); });
}

std::size_t PluginForwarders::size() const {
  std::lock_guard lock(m_);
  return by_session_.size();
}

}  // namespace korvel::app
