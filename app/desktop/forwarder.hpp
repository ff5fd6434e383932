// One ordered forwarder per plugin session for what the desktop services send a plugin:
// notifications (ui.popup.event, audio.event) and the answers to its calls. The desktop task
// and the page commands only queue, so a plugin that stops reading its input holds up its
// own forwarder and nobody else's; a plugin still gets everything in the order it was sent.
//
// Any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/queue.hpp"
#include "core/base/runtime.hpp"
#include "core/plugins/session/client.hpp"

namespace korvel::app {

// What a forwarder holds per plugin before it drops further items.
inline constexpr std::size_t kForwarderCapacity = 256;

class PluginForwarders {
 public:
  explicit PluginForwarders(base::Runtime& rt) : rt_(rt) {}
  ~PluginForwarders();
  PluginForwarders(const PluginForwarders&) = delete;
  PluginForwarders& operator=(const PluginForwarders&) = delete;

  // Queues a notification to `session`'s plugin; an ended session drops it.
  void notify(const plugins::PluginSessionContext& session, std::string method,
              nlohmann::json params);
  // Runs `then` once everything queued for `session` before it has been handed to the
  // plugin's connection (or dropped because the session ended).
  void after(const plugins::PluginSessionContext& session, std::function<void()> then);
  // Forgets the forwarders of sessions that have ended.
  void prune();
  std::size_t size() const;

 private:
  struct Item {
    std::optional<std::string> method;  // none: only `then`
    nlohmann::json params;
    std::function<void()> then;
  };
  void push(const plugins::PluginSessionContext& session, Item item);

  base::Runtime& rt_;
  mutable std::mutex m_;
  struct Entry {
    plugins::PluginSessionContext session;
    base::QueueSender<Item> items;
  };
  std::map<const void*, Entry> by_session_;  // keyed by the session's connection
};

}  // namespace korvel::app
