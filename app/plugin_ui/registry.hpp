// The plugin UI registry: which renders of plugin tiles, hover cards and flyouts the bar and
// the overlay have taken since they last changed. It keeps keys, each with the generation of
// the render it took in and the pages' taken flags; the HTML stays in the event bus's store,
// from which every pull is written (see core/plugins/session/events.hpp for the whole path).
// Pages are never sent HTML unasked: a delivery signals `plugin-ui-bar` {} or
// `plugin-ui-overlay` {generation} and the page pulls what it lacks with take_plugin_ui.
// Popups never enter it.
//
// Any thread. Lock order: the surface lifecycle lock first, then the registry's own, then
// the bus's store.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/surfaces/error.hpp"
#include "app/surfaces/overlay.hpp"
#include "core/base/guarded.hpp"
#include "core/plugins/session/events.hpp"

namespace korvel::webshell {
class Shell;
}
namespace korvel::surfaces {
class SurfaceManager;
struct FlyoutState;
}  // namespace korvel::surfaces

namespace korvel::plugin_ui {

using plugins::is_kept_target;
using plugins::matches_namespaced_tile;
using plugins::PluginUiKey;
using surfaces::FlyoutContent;

// The render timing log: while DEBUG is enabled for this target, every item take_plugin_ui
// hands out carries `stamp`, its render's `parsed_us`, and `delivered`, when the registry
// took it in, and the page reports back when the item's DOM is committed
// (the shell operation app.report_render_commit), which logs the times between them.
inline constexpr std::string_view kRenderTimingTarget = "korvel::commands::render_timing";

// app.report_render_commit: logs at DEBUG under kRenderTimingTarget how long the render of
// `key` (the page's "<pluginId>/<tileId>/<target>") took from its parsed line (`stamp`,
// steady microseconds) and, when known, from its delivery to the registry (`delivered`) to
// the page's DOM commit, taken as `now_us` when the report arrives; `now_us` itself is logged
// too, so a benchmark can line the commit up with what it saw on screen.
void log_render_commit(std::string_view key, std::uint64_t stamp,
                       std::optional<std::uint64_t> delivered, std::uint64_t now_us);

class PluginUiRegistry {
 public:
  // Starts from what `bus` has stored so far, and pulls from its store from then on; the
  // renders it is handed come from that bus, or from none (generation 0).
  explicit PluginUiRegistry(plugins::PluginEventBus bus);

  // Drops everything and keeps `renders` (of kept targets), none of them taken yet.
  void replace_snapshot(const std::vector<plugins::PluginUiEntry>& renders);

  // Applies the events in order, then signals each page once if it has something to take;
  // with `signal_pages` false (the memory probe holding the signals back) nothing is sent.
  // A render that has not passed through the bus (generation 0) is stored there first.
  // `surfaces` may be null (no flyout is then open). `emit` sends one event to the page of
  // the window labelled: `plugin-ui-bar` to the bar, `plugin-ui-overlay` to the overlay.
  using Emit = std::function<void(std::string label, std::string event, std::string payload)>;
  void deliver(surfaces::SurfaceManager* surfaces, const Emit& emit,
               std::span<const plugins::PluginEvent> events, bool signal_pages = true);
  void deliver(surfaces::SurfaceManager* surfaces, webshell::Shell& shell,
               std::span<const plugins::PluginEvent> events, bool signal_pages = true);

  // After the listener lost events: under the lifecycle lock and then the registry's, keeps
  // exactly `renders`, none taken and no flyout handed over, signals the bar when it has
  // tiles or hover cards, and hands the open flyout, if any, to `send_flyout` again (on
  // success that tile's hover and flyout count as taken by the overlay). Fails on a
  // poisoned lifecycle lock or when `send_flyout` fails.
  using SendFlyout = std::function<bool(const surfaces::FlyoutState&, const FlyoutContent&)>;
  [[nodiscard]] std::expected<void, surfaces::SurfaceError> resynchronise(
      surfaces::SurfaceManager* surfaces, const Emit& emit,
      const std::vector<plugins::PluginUiEntry>& renders, const SendFlyout& send_flyout);

  // take_plugin_ui for the window `label`: what it has not taken yet, as a JSON array of page
  // items, each marked taken (and stamped while the render timing log is on). The bar gets
  // tile and hover items; the overlay, while the flyout it was handed is open, that tile's
  // hover and flyout items with the flyout's generation. Fails only on a poisoned lifecycle
  // lock.
  [[nodiscard]] std::expected<std::string, surfaces::SurfaceError> take_json(
      surfaces::SurfaceManager* surfaces, std::string_view label);
  // get_plugin_ui: every tile and hover item for the bar, marked taken; [] elsewhere.
  std::string get_json(std::string_view label);

  // The flyout hand-over, under one hold of the registry lock: collects the hover and
  // flyout HTML of `tile_key` (and marks nothing as taken by the overlay), gives it to
  // `emit`, and when that succeeds records `generation` as the overlay's flyout and marks
  // exactly that tile's hover and flyout entries taken by the overlay.
  template <class Emit>
  bool hand_over_flyout(std::string_view tile_key, std::uint64_t generation, Emit emit) {
    auto state = state_.lock_ignoring_poison();
    FlyoutContent content = collect(*state, tile_key);
    if (!emit(content)) return false;
    commit(*state, tile_key, generation);
    return true;
  }

 private:
  struct Pending {
    std::uint64_t generation = 0;    // of the stored render this entry took in
    std::uint64_t parsed_us = 0;     // of that render
    std::uint64_t delivered_us = 0;  // when deliver() took that render in
    bool to_bar = false, to_overlay = false;
  };
  struct State {
    std::optional<std::uint64_t> overlay_generation;
    std::map<PluginUiKey, Pending> entries;
  };
  void keep_only(State& state, const std::vector<plugins::PluginUiEntry>& renders) const;
  FlyoutContent collect(State& state, std::string_view tile_key) const;
  static void commit(State& state, std::string_view tile_key, std::uint64_t generation);

  plugins::PluginEventBus bus_;
  base::Guarded<State> state_;
};

}  // namespace korvel::plugin_ui
