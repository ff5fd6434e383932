/*
 * Carries out the page commands for what the overlay window shows: a flyout, a tooltip or a
 * context menu. Opening validates the request, records the content in the surface manager under a
 * generation and, if the page is ready, sends it there. The page answers with a measurement
 * carrying that generation, from which a layout is computed, stored and presented. Closing changes
 * the state first, presents the window from it and then tells the pages. All commands share the
 * manager's state: they copy what they need under a short lock, await without it, and ignore
 * measurements of an outdated generation.
 */
#include "app/commands/overlay_commands.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch.hpp"
#include "app/platform/window_ops.hpp"
#include "app/plugin_ui/registry.hpp"
#include "app/process/memory_probe.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/overlay.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/config/watcher.hpp"
#include "core/json/value.hpp"

namespace korvel::commands {
namespace {

using surfaces::FlyoutMode;
using surfaces::FlyoutState;
using surfaces::SurfaceError;
using surfaces::SurfaceKind;
using Json = nlohmann::json;

constexpr std::string_view kOverlayTarget = "korvel::surfaces::overlay";
constexpr std::string_view kMenuTarget = "korvel::surfaces::menu";
// Limits in CSS pixels on what a page may report: kMaxSize for each side of a trigger or of
// measured content, kMaxSpacing for each inset, gap and pointer reserve.
constexpr std::uint32_t kMaxSize = 16384, kMaxSpacing = 512;
constexpr std::size_t kMaxMenuBytes = 65536;

// A command's failure: its sentence, or the message of the surface error that stopped it.
CommandError fail(std::string text) { return CommandError::failed(std::move(text)); }
CommandError fail(const SurfaceError& e) { return CommandError::failed(e.message()); }

// A failed argument in the one form of every page command; an empty reason means the key is
// missing.
CommandError bad_arguments(std::string_view command, std::string_view key, std::string reason) {
  return reason.empty() ? CommandError::missing_key(command, key)
                        : CommandError::invalid_argument(command, key, std::move(reason));
}

// --- argument decoding -------------------------------------------------------------------

std::optional<std::uint64_t> as_u64(const Json& v) {
  // The JSON library stores integers as signed or unsigned, so a non-negative value is accepted
  // from either form. A negative number, a float such as 2.0 and a string such as "2" all give
  // nothing.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const Json& v) {
  auto n = as_u64(v);
  // The range is checked before the cast: 4294967295 passes, while 4294967296 is refused instead
  // of wrapping round to 0.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// A field of an object, or the element at `index` of the array form.
const Json* member(const Json& value, const char* key, std::size_t index) {
  // An object is searched by key alone and an array by position alone. The bounds check matters
  // because indexing a constant JSON array past its end is undefined.
  if (value.is_object()) {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  }
  if (value.is_array() && index < value.size()) return &value[index];
  return nullptr;
}

// A trigger in the page's CSS pixels.
surfaces::PageRect page_rect(const platform::PageRect& r) {
  return surfaces::PageRect{static_cast<double>(r.x), static_cast<double>(r.y),
                            static_cast<double>(r.w), static_cast<double>(r.h)};
}

// The unsigned fields `keys` of the `measure` argument of `command`, in order.
template <std::size_t N>
std::expected<std::array<std::uint64_t, N>, CommandError> decode_measure(
    const args::Measure& request, const char* const (&keys)[N], std::string_view command) {
  const Json& measure = request.measure.tree();
  std::array<std::uint64_t, N> out{};
  // The order of `keys` is part of the accepted input: with the keys generation and width, the
  // object {"generation": 7, "width": 300} and the array [7, 300] both give 7 and 300. The first
  // bad field ends the decoding.
  for (std::size_t i = 0; i < N; ++i) {
    const Json* f = member(measure, keys[i], i);
    // Position 0 is the generation and keeps its full 64 bits. The others must fit 32 bits, which
    // is why the callers can cast them to uint32 without losing anything.
    auto n =
        f ? (i == 0 ? as_u64(*f)
                    : as_u32(*f).transform([](auto x) { return static_cast<std::uint64_t>(x); }))
          : std::nullopt;
    if (!n)
      return std::unexpected(bad_arguments(
          command, "measure", "missing or invalid field `" + std::string(keys[i]) + "`"));
    out[i] = *n;
  }
  return out;
}

// NaN fails both comparisons and infinity the second, so neither gets through as a size.
bool bounded(double v) { return v >= 1 && v <= kMaxSize; }

config::BarPosition bar_edge(const app::Services& s) { return current_config(s).layout.position; }

// Main-thread look-up, awaited.
// A string_view, so that a literal argument makes no temporary that g++ 12 would destroy
// twice.
boost::asio::awaitable<bool> window_exists(webshell::Shell& shell, std::string_view name) {
  // Named, not a temporary of the co_await, for the same reason.
  auto lookup = [&shell, label = std::string(name)] { return shell.window(label) != nullptr; };
  auto found =
      co_await base::call_on_main(shell.main_thread(), std::move(lookup), std::chrono::seconds(5));
  // No answer from the main thread within the time limit counts as no window, so callers then skip
  // the overlay instead of failing.
  co_return found&&* found;
}

// Runs `fn` (which answers an expected with a SurfaceError) on the main thread and awaits it.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_main(webshell::Shell& shell, F fn) {
  using R = std::invoke_result_t<F&>;
  auto answer =
      co_await base::call_on_main(shell.main_thread(), std::move(fn), std::chrono::seconds(5));
  // The outer result tells whether the main thread answered, the inner one is what `fn` returned.
  // Turning a missing answer into a SurfaceError folds both into one value, so callers have a
  // single check to make.
  if (!answer)
    co_return R(std::unexpected(SurfaceError::failed("the main thread did not answer in time")));
  co_return std::move(*answer);
}

boost::asio::awaitable<std::expected<surfaces::ScreenRect, SurfaceError>> trigger_on_screen(
    surfaces::SurfaceManager& manager, webshell::Shell& shell, std::string sender,
    surfaces::PageRect rect) {
  // The lambda owns copies of the sender and the rectangle, so what runs on the main thread does
  // not read this coroutine's parameters.
  auto map = [&manager, &shell, sender, rect] {
    return surfaces::map_trigger_to_screen(manager, shell, sender, rect);
  };
  auto screen = co_await on_main(shell, std::move(map));
  co_return screen;
}

boost::asio::awaitable<std::expected<void, SurfaceError>> conceal_overlay(webshell::Shell& shell) {
  platform::SurfaceWindow overlay{&shell, "overlay"};
  auto hidden = co_await platform::conceal_transient_surface(overlay);
  // The platform's error is turned into a SurfaceError, so that callers treat it like the failures
  // of the surface manager.
  if (!hidden) co_return std::unexpected(SurfaceError::failed(hidden.error().message()));
  co_return std::expected<void, SurfaceError>{};
}

// Makes sure the overlay window exists and answers whether its page is ready for content.
boost::asio::awaitable<std::expected<surfaces::PageReadiness, CommandError>> overlay_window(
    surfaces::SurfaceManager& manager, webshell::Shell& shell) {
  // Readiness is read before the window is awaited, so the answer describes the page as it stood
  // then, not as it is after the wait.
  auto ready = surfaces::page_readiness(manager, SurfaceKind::kOverlay);
  if (!ready) co_return std::unexpected(fail(ready.error()));
  auto window = co_await surfaces::await_surface(manager, shell, SurfaceKind::kOverlay);
  if (!window) co_return std::unexpected(fail(window.error()));
  co_return *ready;
}

// Places the overlay window anew for what the state now holds.
boost::asio::awaitable<Done> present(surfaces::SurfaceManager& manager, webshell::Shell& shell) {
  // No content is passed along: the manager's state decides what is shown, so callers must change
  // the state before they present.
  auto presented = co_await surfaces::present_overlay(manager, shell);
  if (!presented) co_return std::unexpected(fail(presented.error()));
  co_return Done{};
}

// Tells both pages that `flyout` has gone.
void announce_flyout_closed(webshell::Shell& shell, const FlyoutState& flyout) {
  std::string record = surfaces::flyout_record_json(flyout);
  shell.emit_to("bar", "flyout-closed", record);
  shell.emit_to("overlay", "flyout-closed", record);
}

// A measured size outside 1 to 16384 CSS pixels, refused in the words of `part`.
std::optional<CommandError> size_fault(std::string_view part, std::uint32_t width,
                                       std::uint32_t height) {
  // An empty answer means the size is accepted: 1 by 16384 passes, while 0 by 200 and 300 by 16385
  // are refused.
  if (width >= 1 && width <= kMaxSize && height >= 1 && height <= kMaxSize) return std::nullopt;
  return fail(std::string(part) + " size must be between 1 and 16384 CSS pixels");
}

// Marks a step of the overlay's life for the memory probe. The phases used here are open, staged,
// present-scheduled, close and clear-scheduled; the last has no tile, because by then no flyout is
// left.
void probe(const app::Services& s, std::string_view phase, std::uint64_t generation,
           std::optional<std::string_view> tile) {
  app::record_memory_probe_flyout(s.memory_probe, phase, generation, tile);
}

// --- flyouts -----------------------------------------------------------------------------

boost::asio::awaitable<Done> open_flyout(app::Services& s, webshell::Shell& shell,
                                         const args::OpenFlyout& request,
                                         const std::string& sender) {
  auto& manager = *s.surfaces;
  if (sender != "bar" && sender != "overlay")
    co_return std::unexpected(fail("flyouts can only originate from the bar or overlay"));
  if (request.mode != "peek" && request.mode != "pinned")
    co_return std::unexpected(
        bad_arguments("open_flyout", "mode", "unknown variant, expected `peek` or `pinned`"));
  const surfaces::PageRect trigger = page_rect(request.trigger);
  std::string tile = request.tile_id;
  FlyoutMode mode = request.mode == "pinned" ? FlyoutMode::kPinned : FlyoutMode::kPeek;
  // The length counts bytes with the prefix included: "plugin:clock" has 12 and passes, while
  // "clock" is refused.
  if (tile.size() < 7 || tile.size() > 512 || !tile.starts_with("plugin:"))
    co_return std::unexpected(fail("flyout tile id must be a namespaced plugin tile"));
  if (!bounded(trigger.w) || !bounded(trigger.h))
    co_return std::unexpected(fail("flyout trigger must have a visible bounded size"));

  std::optional<std::uint64_t> promoted;
  {
    // The block ends the lock before the first co_await. Main-thread handlers take the same lock,
    // and the awaits below need the main thread to make progress.
    auto state = manager.lock();
    if (!state) co_return std::unexpected(fail(state.error()));
    auto& f = (*state)->flyout;
    // Pinning the tile that already peeks and has a layout is an upgrade of that flyout, so its
    // generation is kept and nothing new is recorded. A peek that has not been placed yet does not
    // qualify, and the request then opens a flyout in the ordinary way.
    if (mode == FlyoutMode::kPinned && f && f->mode == FlyoutMode::kPeek && f->tile_id == tile &&
        (*state)->flyout_layout)
      promoted = f->generation;
  }
  if (promoted) {
    // The overlay page pins its peek and answers with pin_flyout.
    bool overlay = co_await window_exists(shell, "overlay");
    // Without an overlay window there is no page to ask; the command still succeeds and the peek
    // stays as it is.
    if (overlay) shell.emit_to("overlay", "flyout-pin-requested", std::to_string(*promoted));
    co_return Done{};
  }
  auto screen = co_await trigger_on_screen(manager, shell, sender, trigger);
  if (!screen) co_return std::unexpected(fail(screen.error()));
  auto opened = manager.open_flyout(tile, mode, *screen);
  if (!opened) co_return std::unexpected(fail(opened.error()));
  const std::uint64_t generation = opened->generation;
  // Opening a flyout can displace a tooltip. The flag is kept until the overlay is hidden, and
  // tooltip-closed is then sent ahead of the flyout's own content.
  const bool tooltip_removed = opened->tooltip_dropped;
  auto ready_answer = co_await overlay_window(manager, shell);
  auto ready = KORVEL_CO_TRY(std::move(ready_answer));
  probe(s, "open", generation, tile);
  log::debug(kOverlayTarget, "opening flyout",
             {{"generation", generation},
              {"tile", tile},
              {"mode", mode == FlyoutMode::kPinned ? "pinned" : "peek"}});
  // Hiding comes before the new content is sent. Otherwise the page could show it at the place and
  // size of whatever the overlay held before.
  auto hidden = co_await conceal_overlay(shell);
  if (!hidden) co_return std::unexpected(fail(hidden.error()));
  probe(s, "staged", generation, tile);
  log::debug(kOverlayTarget, "flyout staged", {{"generation", generation}});
  if (tooltip_removed) shell.emit_to("overlay", "tooltip-closed", "null");
  // A page that is not ready gets nothing from here. The flyout remains in the manager's state,
  // and the callable from overlay_flyout_replay can deliver it later.
  if (ready == surfaces::PageReadiness::kReady) {
    // These fields identify the flyout for deliver_flyout_content, which compares them with the
    // state again. If another flyout was opened during the awaits above, nothing is sent and the
    // command still succeeds.
    FlyoutState record{.tile_id = tile, .generation = generation, .mode = mode};
    if (auto sent = deliver_flyout_content(s, shell, record, true); !sent)
      co_return std::unexpected(fail(sent.error()));
  }
  co_return Done{};
}

// Completes what open_flyout began: turns the page's measurement into a layout and shows the
// window. A measurement that is outdated or changes nothing ends in success without presenting.
boost::asio::awaitable<Done> place_measured_flyout(app::Services& s, webshell::Shell& shell,
                                                   const args::Measure& args) {
  auto& manager = *s.surfaces;
  config::BarPosition edge = bar_edge(s);
  static constexpr const char* kKeys[] = {"generation", "width", "height",
                                          "inset",      "gap",   "pointerReserve"};
  const auto fields = KORVEL_CO_TRY(decode_measure(args, kKeys, "measure_flyout"));
  surfaces::OverlayMeasure m{.generation = fields[0],
                             .width = static_cast<std::uint32_t>(fields[1]),
                             .height = static_cast<std::uint32_t>(fields[2]),
                             .inset = static_cast<std::uint32_t>(fields[3]),
                             .gap = static_cast<std::uint32_t>(fields[4]),
                             .pointer_reserve = static_cast<std::uint32_t>(fields[5])};
  // The range checks come before the look at the state, so a malformed measurement is an error
  // even when its generation is already outdated.
  if (auto fault = size_fault("overlay", m.width, m.height)) co_return std::unexpected(*fault);
  if (m.inset > kMaxSpacing || m.gap > kMaxSpacing || m.pointer_reserve > kMaxSpacing)
    co_return std::unexpected(fail("overlay spacing must not exceed 512 CSS pixels"));
  std::optional<FlyoutState> flyout;
  {
    auto state = manager.lock();
    if (!state) co_return std::unexpected(fail(state.error()));
    // The flyout is copied out, so the layout can be computed from its trigger after the lock is
    // released.
    if ((*state)->flyout && (*state)->flyout->generation == m.generation) flyout = (*state)->flyout;
  }
  // The page may measure a flyout that was closed or replaced in the meantime: a measurement for
  // generation 7 is dropped without error once the state holds 8.
  if (!flyout) {
    log::debug(kOverlayTarget, "ignored stale overlay measurement", {{"generation", m.generation}});
    co_return Done{};
  }
  auto monitor = surfaces::effective_monitor(manager);
  if (!monitor) co_return std::unexpected(fail(monitor.error()));
  auto layout = surfaces::compute_flyout_layout(m, edge, flyout->trigger, *monitor);
  // The lock was free while the layout was computed, so the generation goes along once more and
  // the manager decides whether the layout still applies. The earlier check alone would let a
  // layout land on a newer flyout.
  auto taken = manager.place_flyout(m.generation, layout);
  if (!taken) co_return std::unexpected(fail(taken.error()));
  if (*taken == surfaces::LayoutTaken::kStale) {
    log::debug(kOverlayTarget, "discarded superseded overlay layout",
               {{"generation", m.generation}});
    co_return Done{};
  }
  // A repeated measurement that leads to the same layout stops here, which spares the window
  // another placement.
  if (*taken == surfaces::LayoutTaken::kUnchanged) {
    log::debug(kOverlayTarget, "overlay layout unchanged; skipping re-presentation",
               {{"generation", m.generation}});
    co_return Done{};
  }
  auto presented = co_await present(manager, shell);
  if (!presented) co_return presented;
  probe(s, "present-scheduled", flyout->generation, flyout->tile_id);
  co_return Done{};
}

boost::asio::awaitable<Done> pin_flyout(app::Services& s, webshell::Shell& shell,
                                        const args::PinFlyout& request) {
  auto& manager = *s.surfaces;
  // Zero counts as no generation given: the empty reason makes bad_arguments answer with the
  // missing-key error.
  if (request.generation == 0)
    co_return std::unexpected(bad_arguments("pin_flyout", "generation", ""));
  auto pinned = manager.pin_flyout(request.generation, request.replace_content);
  if (!pinned) co_return std::unexpected(fail(pinned.error()));
  // The outer result carries a failure, the inner one the pinned flyout. An empty inner value
  // means nothing was pinned, which is a success without events.
  if (!*pinned) co_return Done{};
  const FlyoutState record = std::move(**pinned);
  const bool preserve = record.preserve_content;
  if (!co_await window_exists(shell, "overlay")) co_return Done{};
  // Preserved content is already on screen, so the window stays visible and just takes the focus.
  // Content to be replaced is hidden first, as when a flyout is opened.
  if (preserve) {
    surfaces::focus_overlay(shell);
  } else {
    auto hidden = co_await conceal_overlay(shell);
    if (!hidden) co_return std::unexpected(fail(hidden.error()));
  }
  log::debug(kOverlayTarget, "pinning flyout",
             {{"generation", record.generation}, {"preserve_content", preserve}});
  // The false argument sends the bare record, without the plugin's content, to the overlay and the
  // bar alike.
  if (auto sent = deliver_flyout_content(s, shell, record, false); !sent)
    co_return std::unexpected(fail(sent.error()));
  co_return Done{};
}

boost::asio::awaitable<Done> close_flyout(app::Services& s, webshell::Shell& shell,
                                          std::optional<std::uint64_t> generation) {
  auto& manager = *s.surfaces;
  // The state changes first because present works from it. The pages are told last, so a failure
  // to present returns before flyout-closed is sent.
  auto removed = manager.close_flyout(generation);
  if (!removed) co_return std::unexpected(fail(removed.error()));
  std::optional<FlyoutState> closed = std::move(*removed);
  // With nothing to close, the command succeeds without touching the window or sending an event,
  // so closing the same flyout twice does no harm.
  if (!closed) co_return Done{};
  probe(s, "close", closed->generation, closed->tile_id);
  auto presented = co_await present(manager, shell);
  if (!presented) co_return presented;
  announce_flyout_closed(shell, *closed);
  co_return Done{};
}

// Hides the window at the request of its own page, provided that the state holds nothing more to
// show.
boost::asio::awaitable<Done> finalize_overlay_clear(app::Services& s, webshell::Shell& shell,
                                                    const std::string& sender) {
  auto& manager = *s.surfaces;
  if (sender != "overlay")
    co_return std::unexpected(fail("only the overlay surface can finalize its clear"));
  if (!co_await window_exists(shell, "overlay")) co_return Done{};
  std::uint64_t generation = 0;
  {
    auto state = manager.lock();
    if (!state) co_return std::unexpected(fail(state.error()));
    // Something may have been opened since the page asked. Hiding the window now would take the
    // new content away, so the request is dropped.
    if ((*state)->flyout || (*state)->context_menu || (*state)->tooltip) co_return Done{};
    // No content is left to supply a generation, so the overlay's own counter labels the probe
    // entry.
    generation = (*state)->overlay_generation;
  }
  if (auto hidden = platform::hide_surface({&shell, "overlay"}); !hidden)
    co_return std::unexpected(
        fail("failed to hide cleared overlay: failed to hide cleared "
             "transient surface: failed to hide surface: " +
             hidden.error().message()));
  probe(s, "clear-scheduled", generation, std::nullopt);
  co_return Done{};
}

// --- tooltips ----------------------------------------------------------------------------

bool is_white_space(char32_t c) {
  // This is Unicode's white space, not just the ASCII part. The zero width space U+200B does not
  // belong to it, so a text of nothing else still counts as text.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code points of UTF-8 `text` (already valid: it came from JSON) with their offsets.
std::vector<std::pair<char32_t, std::size_t>> code_points(std::string_view text) {
  std::vector<std::pair<char32_t, std::size_t>> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length of the sequence, and the mask strips its length bits.
    // For the bytes C3 A9, n is 2 and C3 & 1F is 3; the loop then makes (3 << 6) | 29 = E9 in
    // hexadecimal, the letter é.
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.emplace_back(c, i);
    i += n;
  }
  return out;
}

// The text without white space at either end, and how many characters remain.
std::pair<std::string, std::size_t> trimmed(std::string_view text) {
  auto points = code_points(text);
  std::size_t first = 0, last = points.size();
  while (first < last && is_white_space(points[first].first)) ++first;
  while (last > first && is_white_space(points[last - 1].first)) --last;
  if (first == last) return {"", 0};
  // Offsets turn character positions back into bytes. For " é ", four bytes long, the points start
  // at 0, 1 and 3; trimming leaves first = 1 and last = 2, so bytes 1 to 3 are cut out and the
  // count is 1.
  std::size_t begin = points[first].second;
  // When nothing was trimmed at the end there is no point at `last`, and the text's own length
  // closes the range.
  std::size_t end = last < points.size() ? points[last].second : text.size();
  return {std::string(text.substr(begin, end - begin)), last - first};
}

boost::asio::awaitable<Done> open_tooltip(app::Services& s, webshell::Shell& shell,
                                          const args::OpenTooltip& request,
                                          const std::string& sender) {
  auto& manager = *s.surfaces;
  if (sender != "bar" && sender != "overlay")
    co_return std::unexpected(fail("tooltips can only originate from the bar or overlay"));
  const surfaces::PageRect trigger = page_rect(request.trigger);
  auto [text, characters] = trimmed(request.text);
  // The limit counts characters after trimming, so 2048 characters may take up to 8192 bytes of
  // UTF-8. A text of white space alone counts 0 and is refused.
  if (characters < 1 || characters > 2048)
    co_return std::unexpected(fail("tooltip text must contain between 1 and 2048 characters"));
  if (!bounded(trigger.w) || !bounded(trigger.h))
    co_return std::unexpected(fail("flyout trigger must have a visible bounded size"));
  auto screen = co_await trigger_on_screen(manager, shell, sender, trigger);
  if (!screen) co_return std::unexpected(fail(screen.error()));
  auto opened = manager.open_tooltip(text, *screen);
  if (!opened) co_return std::unexpected(fail(opened.error()));
  if (!*opened) co_return Done{};  // a flyout or menu holds the overlay
  const std::uint64_t generation = (*opened)->generation;
  const bool fresh = (*opened)->fresh;
  auto ready_answer = co_await overlay_window(manager, shell);
  auto ready = KORVEL_CO_TRY(std::move(ready_answer));
  // A fresh tooltip hides the overlay before its text is sent; for one that is not, the text goes
  // to the window as it stands.
  if (fresh) {
    auto hidden = co_await conceal_overlay(shell);
    if (!hidden) co_return std::unexpected(fail(hidden.error()));
  }
  if (ready == surfaces::PageReadiness::kReady) {
    // The payload is built from the trimmed text and the generation, which the page must send back
    // with its measurement.
    surfaces::TooltipState sent{.text = text, .generation = generation};
    shell.emit_to("overlay", "surface-tooltip", surfaces::tooltip_payload_json(sent));
  }
  co_return Done{};
}

// Works like place_measured_flyout, but without a pointer reserve, and an outdated measurement is
// dropped without a log entry.
boost::asio::awaitable<Done> measure_tooltip(app::Services& s, webshell::Shell& shell,
                                             const args::Measure& args) {
  auto& manager = *s.surfaces;
  config::BarPosition edge = bar_edge(s);
  static constexpr const char* kKeys[] = {"generation", "width", "height", "inset", "gap"};
  const auto fields = KORVEL_CO_TRY(decode_measure(args, kKeys, "measure_tooltip"));
  surfaces::TooltipMeasure m{.generation = fields[0],
                             .width = static_cast<std::uint32_t>(fields[1]),
                             .height = static_cast<std::uint32_t>(fields[2]),
                             .inset = static_cast<std::uint32_t>(fields[3]),
                             .gap = static_cast<std::uint32_t>(fields[4])};
  if (auto fault = size_fault("tooltip", m.width, m.height)) co_return std::unexpected(*fault);
  if (m.inset > kMaxSpacing || m.gap > kMaxSpacing)
    co_return std::unexpected(fail("tooltip spacing must not exceed 512 CSS pixels"));
  std::optional<surfaces::TooltipState> tooltip;
  {
    auto state = manager.lock();
    if (!state) co_return std::unexpected(fail(state.error()));
    // A copy serves the layout computation, which runs after the lock is released; place_tooltip
    // then checks the generation a second time.
    if ((*state)->tooltip && (*state)->tooltip->generation == m.generation)
      tooltip = (*state)->tooltip;
  }
  if (!tooltip) co_return Done{};
  auto monitor = surfaces::effective_monitor(manager);
  if (!monitor) co_return std::unexpected(fail(monitor.error()));
  auto layout = surfaces::compute_tooltip_layout(m, edge, tooltip->trigger, *monitor);
  auto taken = manager.place_tooltip(m.generation, layout);
  if (!taken) co_return std::unexpected(fail(taken.error()));
  // Only an outdated layout stops here. One that is unchanged goes on to be presented again,
  // unlike in place_measured_flyout.
  if (*taken == surfaces::LayoutTaken::kStale) co_return Done{};
  co_return co_await present(manager, shell);
}

boost::asio::awaitable<Done> close_tooltip(app::Services& s, webshell::Shell& shell,
                                           std::optional<std::uint64_t> generation) {
  auto& manager = *s.surfaces;
  auto closed = manager.close_tooltip(generation);
  if (!closed) co_return std::unexpected(fail(closed.error()));
  if (!*closed) co_return Done{};
  auto presented = co_await present(manager, shell);
  if (!presented) co_return presented;
  // Just the overlay page is told, whereas the end of a flyout also goes to the bar. The payload
  // is the JSON text null, since the event carries no data.
  shell.emit_to("overlay", "tooltip-closed", "null");
  co_return Done{};
}

// --- context menus -----------------------------------------------------------------------

boost::asio::awaitable<Done> open_context_menu(app::Services& s, webshell::Shell& shell,
                                               const args::OpenContextMenu& request,
                                               const std::string& sender) {
  auto& manager = *s.surfaces;
  if (sender != "bar" && sender != "overlay")
    co_return std::unexpected(fail("context menus can only originate from the bar or overlay"));
  const Json& anchor_arg = request.anchor.tree();
  const Json* ax = member(anchor_arg, "x", 0);
  const Json* ay = member(anchor_arg, "y", 1);
  // The anchor may be {"x": 12, "y": 8} or [12, 8]. A coordinate that is missing or not a number
  // is answered with the missing-key error for the anchor.
  if (!ax || !ay || !ax->is_number() || !ay->is_number())
    co_return std::unexpected(bad_arguments("open_context_menu", "anchor", ""));
  Json items = Json::array();
  for (const json::Value& item : request.items) items.push_back(item.tree());
  std::string items_json = json::dump_tree(items);
  // The limit applies to the serialised text, so nested entries count in full. Exactly 65536 bytes
  // still pass.
  if (items_json.size() > kMaxMenuBytes)
    co_return std::unexpected(fail("context menu payload exceeds 64 KiB"));
  auto monitor = surfaces::effective_monitor(manager);
  if (!monitor) co_return std::unexpected(fail(monitor.error()));
  // A scale factor of zero or less cannot convert coordinates, so it is replaced by 1.0.
  double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  auto position = [&manager, &shell, sender] {
    return surfaces::surface_position(manager, shell, sender);
  };
  auto origin = co_await on_main(shell, std::move(position));
  if (!origin) co_return std::unexpected(fail(origin.error()));
  auto add = [](std::int32_t a, std::int32_t b) {
    // The sum is formed in 64 bits because signed 32-bit overflow is undefined. 2147483647 plus 10
    // is clamped to 2147483647 instead.
    std::int64_t sum = static_cast<std::int64_t>(a) + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  // The page's coordinates are relative to its window. They are converted with the monitor's scale
  // and then shifted by the window's origin, which gives a point on the screen.
  surfaces::ScreenPoint anchor{
      add(origin->x, surfaces::physical_coordinate(ax->get<double>(), scale)),
      add(origin->y, surfaces::physical_coordinate(ay->get<double>(), scale))};
  log::debug(kMenuTarget, "resolved context-menu anchor",
             {{"surface", sender},
              {"point", Json{ax->get<double>(), ay->get<double>()}.dump()},
              {"origin", Json{origin->x, origin->y}.dump()},
              {"scale", scale},
              {"screen", Json{anchor.x, anchor.y}.dump()}});
  // The serialised items are moved away here, so `items_json` must not be read afterwards; the
  // payload sent to the page is built from the menu that the manager returns.
  auto opened = manager.open_menu(std::move(items_json), anchor, request.keep_flyout);
  if (!opened) co_return std::unexpected(fail(opened.error()));
  // The manager reports what the menu displaced. It is kept aside and announced after the overlay
  // has been hidden.
  const std::optional<FlyoutState> flyout = std::move(opened->flyout_dropped);
  const bool tooltip = opened->tooltip_dropped;
  const surfaces::ContextMenuState menu = std::move(opened->menu);
  auto ready_answer = co_await overlay_window(manager, shell);
  auto ready = KORVEL_CO_TRY(std::move(ready_answer));
  auto hidden = co_await conceal_overlay(shell);
  if (!hidden) co_return std::unexpected(fail(hidden.error()));
  // The closing events are sent before surface-menu, so the page is told what has gone before it
  // receives the new content.
  if (flyout) announce_flyout_closed(shell, *flyout);
  if (tooltip) shell.emit_to("overlay", "tooltip-closed", "null");
  if (ready == surfaces::PageReadiness::kReady)
    shell.emit_to("overlay", "surface-menu", surfaces::menu_payload_json(menu));
  co_return Done{};
}

// Places the menu from its anchor and the bar's band on the screen; unlike flyouts and tooltips it
// does not use the configured bar edge.
boost::asio::awaitable<Done> measure_context_menu(app::Services& s, webshell::Shell& shell,
                                                  const args::Measure& args) {
  auto& manager = *s.surfaces;
  static constexpr const char* kKeys[] = {"generation", "width", "height", "inset"};
  const auto fields = KORVEL_CO_TRY(decode_measure(args, kKeys, "measure_context_menu"));
  surfaces::MenuMeasure m{.generation = fields[0],
                          .width = static_cast<std::uint32_t>(fields[1]),
                          .height = static_cast<std::uint32_t>(fields[2]),
                          .inset = static_cast<std::uint32_t>(fields[3])};
  if (auto fault = size_fault("menu", m.width, m.height)) co_return std::unexpected(*fault);
  if (m.inset > kMaxSpacing)
    co_return std::unexpected(fail("menu inset must not exceed 512 CSS pixels"));
  std::optional<surfaces::ScreenPoint> anchor;
  std::optional<surfaces::Rect> bar;
  {
    auto state = manager.lock();
    if (!state) co_return std::unexpected(fail(state.error()));
    if ((*state)->context_menu && (*state)->context_menu->generation == m.generation)
      anchor = (*state)->context_menu->anchor;
    // The band is read under the same lock as the anchor, so the layout works with values from one
    // moment.
    bar = (*state)->bar.band_on_screen;
  }
  if (!anchor) {
    log::debug(kMenuTarget, "ignored stale menu measurement", {{"generation", m.generation}});
    co_return Done{};
  }
  auto monitor = surfaces::effective_monitor(manager);
  if (!monitor) co_return std::unexpected(fail(monitor.error()));
  auto region = surfaces::compute_menu_layout(m, *anchor, *monitor, bar);
  // The generation is checked again here, because the menu may have been closed or replaced while
  // its layout was computed.
  auto taken = manager.place_menu(m.generation, region);
  if (!taken) co_return std::unexpected(fail(taken.error()));
  if (*taken == surfaces::LayoutTaken::kStale) co_return Done{};
  co_return co_await present(manager, shell);
}

boost::asio::awaitable<Done> close_context_menu(app::Services& s, webshell::Shell& shell,
                                                std::optional<std::uint64_t> generation) {
  auto& manager = *s.surfaces;
  auto closed = manager.close_menu(generation);
  if (!closed) co_return std::unexpected(fail(closed.error()));
  if (!*closed) co_return Done{};
  // Tells whether a flyout is still open once the menu has gone, which decides below who gets the
  // focus.
  const bool flyout_open = (*closed)->flyout_open;
  auto presented = co_await present(manager, shell);
  if (!presented) co_return presented;
  shell.emit_to("overlay", "menu-closed", "null");
  // The bar takes the focus back only if no flyout remains, as it would otherwise be drawn away
  // from that flyout. This comes after menu-closed, so an error here is reported with the menu
  // already closed.
  if (!flyout_open) {
    if (auto focused = platform::focus_surface({&shell, "bar"}); !focused)
      co_return std::unexpected(
          fail("failed to return focus to bar: " + focused.error().message()));
  }
  co_return Done{};
}

}  // namespace

// Takes the arguments as raw JSON; after decoding it shares place_measured_flyout with the page
// command of the same name, so both follow the same rules.
boost::asio::awaitable<std::expected<void, CommandError>> measure_flyout(
    app::Services& services, webshell::Shell& shell, const nlohmann::json& args) {
  auto request = decode_arguments<args::Measure>("measure_flyout", args);
  if (!request) co_return std::unexpected(std::move(request).error());
  co_return co_await place_measured_flyout(services, shell, *request);
}

// Sends a flyout to the pages if the state still holds exactly that flyout. With content it goes
// to the overlay alone; without content, the case after pinning, the overlay and the bar both get
// the record.
std::expected<void, SurfaceError> deliver_flyout_content(app::Services& services,
                                                         webshell::Shell& shell,
                                                         const FlyoutState& request,
                                                         bool with_content) {
  if (!services.surfaces) return {};
  // The lock is held until the function returns, so the flyout cannot be replaced between the
  // comparison and the queueing of the events.
  auto state = KORVEL_TRY(services.surfaces->lock());
  const auto& pending = state->flyout;
  // The generation alone is not enough, since a flyout can be pinned without getting a new one.
  // Content requested for a peek of generation 7 is dropped if that flyout has been pinned by now.
  if (!pending || pending->generation != request.generation ||
      pending->tile_id != request.tile_id || pending->mode != request.mode ||
      pending->preserve_content != request.preserve_content)
    return {};  // outdated
  std::string record = surfaces::flyout_record_json(request);
  if (!with_content) {
    // Emission is queued, never waited for: the main thread's focus and destroy handlers
    // take this same lock.
    shell.emit_to("overlay", "surface-flyout", record);
    shell.emit_to("bar", "flyout-pinned", record);
    return {};
  }
  // Captures locals by reference and is therefore valid only while this call runs; it must not be
  // stored for later.
  auto send = [&](const surfaces::FlyoutContent& content) {
    shell.emit_to("overlay", "surface-flyout", surfaces::flyout_record_json(request, &content));
    return true;
  };
  // The registry is called with the state lock still held, so any lock it takes comes second in
  // the order. Without a registry, empty content is sent and the page still learns of the flyout.
  if (services.plugin_ui)
    services.plugin_ui->hand_over_flyout(request.tile_id, request.generation, send);
  else
    send(surfaces::FlyoutContent{});
  return {};
}

surfaces::FlyoutReplay overlay_flyout_replay(app::Services& services, webshell::Shell& shell) {
  // The callable holds references, so the services and the shell must outlive it. It applies the
  // same check as a direct delivery, so replaying an outdated flyout sends nothing.
  return [&services, &shell](const FlyoutState& flyout) {
    return deliver_flyout_content(services, shell, flyout, true);
  };
}

namespace page {

// The overlay page's own report of the pointer over its content, for the bar.
Answer set_overlay_pointer(const args::OverlayPointer& report, const CallContext& call) {
  const app::Services& s = call.services();
  // Only a pointer inside the overlay wakes the watchdog, while the bar hears of both entering and
  // leaving. The payload is a bare JSON boolean.
  if (s.surfaces && report.inside) surfaces::wake_pointer_watchdog(*s.surfaces);
  if (call.shell().window("bar"))
    call.shell().emit_to("bar", "overlay-pointer", report.inside ? "true" : "false");
  return null_reply();
}

// The page wrappers take their arguments by value: a coroutine keeps such parameters in its frame,
// so the references passed to the inner coroutine stay valid while it is awaited. The commands::
// prefix is needed because the plain name would find this function.
boost::asio::awaitable<Done> open_flyout(args::OpenFlyout request, CallContext call) {
  co_return co_await commands::open_flyout(call.services(), call.shell(), request,
                                           call.window_label);
}

boost::asio::awaitable<Done> measure_flyout(args::Measure request, CallContext call) {
  // Calls place_measured_flyout directly, since the arguments are already decoded here and
  // commands::measure_flyout expects raw JSON.
  co_return co_await place_measured_flyout(call.services(), call.shell(), request);
}

boost::asio::awaitable<Done> pin_flyout(args::PinFlyout request, CallContext call) {
  co_return co_await commands::pin_flyout(call.services(), call.shell(), request);
}

boost::asio::awaitable<Done> close_flyout(args::OptionalGeneration request, CallContext call) {
  // No window label is passed on: unlike opening, closing does not depend on which window asked.
  co_return co_await commands::close_flyout(call.services(), call.shell(), request.generation);
}

boost::asio::awaitable<Done> finalize_overlay_clear(NoArguments, CallContext call) {
  // The label lets the command refuse a request that does not come from the overlay's own page.
  co_return co_await commands::finalize_overlay_clear(call.services(), call.shell(),
                                                      call.window_label);
}

boost::asio::awaitable<Done> open_tooltip(args::OpenTooltip request, CallContext call) {
  co_return co_await commands::open_tooltip(call.services(), call.shell(), request,
                                            call.window_label);
}

boost::asio::awaitable<Done> measure_tooltip(args::Measure request, CallContext call) {
  co_return co_await commands::measure_tooltip(call.services(), call.shell(), request);
}

boost::asio::awaitable<Done> close_tooltip(args::OptionalGeneration request, CallContext call) {
  co_return co_await commands::close_tooltip(call.services(), call.shell(), request.generation);
}

boost::asio::awaitable<Done> open_context_menu(args::OpenContextMenu request, CallContext call) {
  // The label names the window to whose origin the anchor is relative, so it takes part in the
  // placement as well as in the check of the sender.
  co_return co_await commands::open_context_menu(call.services(), call.shell(), request,
                                                 call.window_label);
}

boost::asio::awaitable<Done> measure_context_menu(args::Measure request, CallContext call) {
  co_return co_await commands::measure_context_menu(call.services(), call.shell(), request);
}

boost::asio::awaitable<Done> close_context_menu(args::OptionalGeneration request,
                                                CallContext call) {
  // The generation is optional and is handed on as it is, so an absent one reaches the manager's
  // close_menu as an empty value.
  co_return co_await commands::close_context_menu(call.services(), call.shell(),
                                                  request.generation);
}

}  // namespace page

}  // namespace korvel::commands
